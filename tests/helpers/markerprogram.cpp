// Stands in for a downloaded ffmpeg or ffprobe: a program of this machine that records
// that it ran (appends its own name to the file named by ZORVIK_TEST_MARKER) and prints a
// version line as the real one does.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int, char **argv)
{
    std::string name = argv[0];
    if (const auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const char *marker = std::getenv("ZORVIK_TEST_MARKER")) {
        if (std::FILE *f = std::fopen(marker, "a")) {
            std::fprintf(f, "%s\n", name.c_str());
            std::fclose(f);
        }
    }
    std::printf("%s version 9-test\n", name.c_str());
    return 0;
}
