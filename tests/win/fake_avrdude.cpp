// A stand-in for avrdude.exe: writes its arguments, one a line, to
// args.txt, copies the firmware file it was given to seen.hex, and exits
// with the status in exit-status.txt (0 when there is none).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    std::ofstream args("args.txt", std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    std::ifstream hex("brindle32u4.hex", std::ios::binary);
    if (hex) {
        std::string bytes((std::istreambuf_iterator<char>(hex)), std::istreambuf_iterator<char>());
        std::ofstream("seen.hex", std::ios::binary) << bytes;
    }
    int status = 0;
    std::ifstream code("exit-status.txt");
    code >> status;
    return status;
}
