#pragma once
// Qt's own texts (standard buttons, file pickers, context menus of text boxes) in the
// window's language, from the translations installed with Qt.

class QCoreApplication;

// Installs Qt's Simplified Chinese texts; false when they are not installed (Qt's English
// texts stay).
bool InstallQtTranslations(QCoreApplication &app);
