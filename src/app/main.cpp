// Program entry: one instance per user; a later "AddItem" start hands its files over.
#include "app/instancehandoff.h"
#include "app/zorvikapplication.h"

int main(int argc, char **argv)
{
    const QStringList arguments = ArgumentList(argc, argv);
    const bool first = ClaimInstance();
    if (!first && IsAddItemStart(arguments))
        return RunForwardingStart(argc, argv, arguments);

    ZorvikApplication app(argc, argv);
    return app.run(arguments, !first);
}
