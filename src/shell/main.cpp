// Program entry: only wires the application together.
#include "shell/application.h"

int main(int argc, char **argv)
{
    return RunZorvik(argc, argv);
}
