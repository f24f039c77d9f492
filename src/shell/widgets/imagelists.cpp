/*
 * Loads list images by index from the compiled-in resources, which are registered on first use.
 */
#include "imagelists.h"

#include <QString>

// Stays outside any namespace, as Q_INIT_RESOURCE requires; the static registers the pictures just
// once.
void InitImageResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

QIcon fromList(const char *list, int count, int index)
{
    if (index < 0 || index >= count)
        return {};
    InitImageResources();
    return QIcon(QStringLiteral(":/icons/%1/%2.svg").arg(QLatin1String(list)).arg(index));
}

} // namespace

QIcon IcoSam(int index)
{
    return fromList("sam", IcoSamCount, index);
}

QIcon IcoBit(int index)
{
    return fromList("bit", IcoBitCount, index);
}
