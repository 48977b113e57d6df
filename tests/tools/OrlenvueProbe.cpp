// orlenvue-probe: a diagnostic tool for tests and reviewers, built with the
// tests and never installed. It opens an image file as a device (type 7),
// runs the scan of a scan type through the engine's scan-object factory, and
// lists or extracts what the scan found.
//
//   orlenvue-probe list IMAGE --mode N
//       One line per found file or folder, sorted by path: the path from the
//       device root ('/'-separated), the size in bytes and the flags (d a
//       folder, x deleted, - neither), tab-separated. What a deep scan (modes
//       2 to 4, and mode 1 on a FAT16 volume) files on child devices follows,
//       under the child's name: the volumes it rebuilt (mode 3 rebuilds them
//       only) under "Partition<n>(<file system>)/", the carved files under
//       "Deep/".
//   orlenvue-probe extract IMAGE --mode N --out DIR
//       The same scan; every found file's data (not folders), read through the
//       engine's own file reading, is written under DIR at its path. A name
//       longer than 255 bytes is cut (see storedPath); a path met again gets
//       " (2)", " (3)", ... before its extension.
//
// Exit status: 0 done; 1 bad arguments, an image that does not open or no
// scan of that type for its file system; 2 the scan reported itself
// incomplete (the listing or extraction is still made); 3 some files could
// not be extracted (each named on standard error).

#include "tests/support/ImageScan.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

using namespace testsupport;

namespace {

int Usage()
{
    std::cerr << "usage: orlenvue-probe list IMAGE --mode N\n"
                 "       orlenvue-probe extract IMAGE --mode N --out DIR\n";
    return 1;
}

// `path` with " (n)" before its extension.
std::string Numbered(const std::string& path, int n)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : path.size();
    return path.substr(0, at) + " (" + std::to_string(n) + ")" + path.substr(at);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1], image = argv[2];
    long mode = -1;
    std::string out;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mode") {
            char* end = nullptr;
            mode = std::strtol(argv[i + 1], &end, 10);
            if (!end || *end)
                return Usage();
        } else if (option == "--out") {
            out = argv[i + 1];
        } else {
            return Usage();
        }
    }
    if ((argc - 3) % 2 || mode < 0 || (command != "list" && command != "extract") ||
        (command == "extract") == out.empty())
        return Usage();

    ImageScan scan;
    if (!scan.Open(image)) {
        std::cerr << image << ": does not open as a device\n";
        return 1;
    }
    const bool complete = scan.Scan(BScanType(mode));
    if (!scan.Made()) {
        std::cerr << image << ": no scan of type " << mode << " for its file system\n";
        return 1;
    }
    if (!complete)
        std::cerr << image << ": the scan is incomplete\n";
    const std::vector<FoundEntry> entries = scan.Listing();

    int status = complete ? 0 : 2;
    if (command == "list") {
        for (const FoundEntry& e : entries)
            std::cout << listingLine(e) << '\n';
        return status;
    }
    std::set<std::string> written;
    for (const FoundEntry& e : entries) {
        if (e.directory)
            continue;
        std::string path = storedPath(e.path);
        for (int n = 2; written.count(path); ++n)
            path = Numbered(storedPath(e.path), n);
        written.insert(path);
        std::string error;
        BFileManager* owner = e.record && e.record->owner ? e.record->owner : scan.Manager();
        if (!extractFound(*owner, e, (std::filesystem::path(out) / path).string(), error)) {
            std::cerr << e.path << ": " << error << '\n';
            status = 3;
        }
    }
    return status;
}
