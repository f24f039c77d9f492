#pragma once
// Qt's own texts (standard buttons, file pickers, context menus of text boxes) in the
// window's language, from the translations installed with Qt, plus the few texts of the
// file pickers that Qt's Chinese file lacks; the window's locale (type names of files,
// dates and sizes) is Simplified Chinese.

class QCoreApplication;

// Makes Simplified Chinese the default locale and installs Qt's Chinese texts; false when
// Qt's translations are not installed (Qt's English texts stay, but for the supplement).
bool InstallQtTranslations(QCoreApplication &app);
