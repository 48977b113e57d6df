// Stands in for the document-preview runtime in tests: copied into a scratch
// runtime folder as jre/bin/java, it acts as the file "mode" in its working
// directory says, and writes its arguments and environment to "seen".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

extern char** environ;

namespace {

std::string word(std::uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string reply(std::uint32_t status, const std::string& pages)
{
    return "KRX1" + word(status) + pages;
}

} // namespace

int main(int argc, char** argv)
{
    std::ifstream modeFile("mode");
    std::string mode;
    std::getline(modeFile, mode);
    std::ofstream("pid") << getpid();
    {
        std::ofstream seen("seen");
        for (int i = 1; i < argc; ++i)
            seen << "arg " << argv[i] << '\n';
        for (char** variable = environ; *variable; ++variable)
            seen << "env " << *variable << '\n';
    }
    if (mode == "sleep-unread") {
        sleep(600);
        return 0;
    }
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::ofstream("input-size") << input.size();
    const std::string good = reply(0, word(2) + word(4) + "<p>a" + word(4) + "<p>b");
    if (mode == "good")
        std::cout << good;
    else if (mode == "good-exit-3") {
        std::cout << good << std::flush;
        return 3;
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "sleep") {
        sleep(600);
    } else if (mode == "flood") {
        const std::string chunk(65536, 'x');
        while (std::cout.write(chunk.data(), std::streamsize(chunk.size())))
            ;
    } else if (mode == "fork") {
        // A child that keeps the output open and outlives its parent.
        if (fork() == 0) {
            std::ofstream("child-pid") << getpid();
            sleep(600);
            return 0;
        }
        sleep(600);
    } else {
        // Any other mode is a reply written as hexadecimal text.
        std::string bytes;
        for (std::size_t i = 0; i + 1 < mode.size(); i += 2)
            bytes += char(std::stoi(mode.substr(i, 2), nullptr, 16));
        std::cout << bytes;
    }
    return 0;
}
