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
//   orlenvue-probe recover IMAGE --mode N --out DIR
//       The application's road instead of the engine's: the scan backend
//       scans the image for photos, audio and video (N is the scan type, as
//       above) and recovers every file it kept into a new job folder in DIR,
//       through its destination checks, safe names and atomic saves, folders
//       kept. Prints the job folder, then "recovered S failed F bytes B";
//       the error lines go to standard error.
//
// The deep scan reads its tables from Data/ under the working folder, as the
// application lays them out. When the working folder has no Data/Feature.txt,
// the probe lays out the shipped tables of this build's source tree in a
// scratch folder and works from there, so that it runs from any folder.
//
// Exit status: 0 done; 1 bad arguments, an image that does not open or no
// scan of that type for its file system; 2 the scan reported itself
// incomplete (the listing or extraction is still made); 3 some files could
// not be extracted or recovered (each named on standard error).

#include "tests/support/Fixture.h"
#include "tests/support/ImageScan.h"

#ifdef ORLENVUE_PROBE_RECOVER
#include "backend/RecoveryEngine.h"

#include <QCoreApplication>
#include <QDir>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

using namespace testsupport;

namespace {

int Usage()
{
    std::cerr << "usage: orlenvue-probe list IMAGE --mode N\n"
                 "       orlenvue-probe extract IMAGE --mode N --out DIR\n"
                 "       orlenvue-probe recover IMAGE --mode N --out DIR\n";
    return 1;
}

#ifdef ORLENVUE_PROBE_RECOVER
// The scan backend's mode for an engine scan type.
int BackendMode(long scanType)
{
    switch (scanType) {
    case BST_Deleted:
        return 1;
    case BST_DeepStructure:
        return 2;
    case BST_Carve:
        return 3;
    default:
        return 0;
    }
}

// Scans and recovers on this thread: the backend's slots called directly, its
// signals answered at once.
int Recover(int argc, char** argv, const std::string& image, long scanType, const std::string& out)
{
    QCoreApplication app(argc, argv);
    recovery::RecoveryEngine engine;
    bool scanned = false, complete = false;
    QString scanMessage;
    QList<int> ids;
    QObject::connect(&engine, &recovery::RecoveryEngine::filesFound, [&](const recovery::FileBatch& batch) {
        for (const recovery::RecoveredFile& file : batch)
            ids.append(file.id);
    });
    QObject::connect(&engine, &recovery::RecoveryEngine::scanFinished, [&](bool ok, bool, const QString& message) {
        scanned = true;
        complete = ok;
        scanMessage = message;
    });
    engine.scan(QString::fromStdString(image), true, BackendMode(scanType), recovery::fileCategories());
    if (!scanned || (!complete && ids.isEmpty())) {
        std::cerr << image << ": " << scanMessage.toStdString() << '\n';
        return 1;
    }
    if (!complete)
        std::cerr << image << ": the scan is incomplete\n";

    const QString destination = QString::fromStdString(out);
    const QStringList before = QDir(destination).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int success = 0, failed = 0;
    qulonglong bytes = 0;
    QStringList errors;
    QObject::connect(
        &engine, &recovery::RecoveryEngine::recoveryFinished,
        [&](int s, int f, qulonglong b, const QStringList& e) { success = s, failed = f, bytes = b, errors = e; });
    engine.recover(ids, destination, true, false);
    for (const QString& folder : QDir(destination).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!before.contains(folder))
            std::cout << QDir(destination).filePath(folder).toStdString() << '\n';
    }
    std::cout << "recovered " << success << " failed " << failed << " bytes " << bytes << '\n';
    for (const QString& error : errors)
        std::cerr << error.toStdString() << '\n';
    return failed ? 3 : complete ? 0 : 2;
}
#endif

// `path` with " (n)" before its extension.
std::string Numbered(const std::string& path, int n)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : path.size();
    return path.substr(0, at) + " (" + std::to_string(n) + ")" + path.substr(at);
}

// Makes the shipped tables current when the working folder has none; the
// scratch folder goes when the probe ends.
class ShippedTables {
public:
    // `paths` are made absolute first, since the working folder changes.
    explicit ShippedTables(std::vector<std::string*> paths)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        if (fs::exists("Data/Feature.txt", error))
            return;
        for (std::string* path : paths)
            if (!path->empty())
                *path = fs::absolute(*path, error).string();
        std::string pattern = (fs::temp_directory_path(error) / "orlenvue-probe.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        m_dir = pattern;
        fs::create_directories(m_dir / "Data", error);
        for (const char* table : {"Feature.txt", "DeepConfig.txt"})
            fs::copy_file(sourcePath(std::string("resources/config/") + table), m_dir / "Data" / table, error);
        fs::current_path(m_dir, error);
    }
    ~ShippedTables()
    {
        std::error_code error;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, error);
    }
    ShippedTables(const ShippedTables&) = delete;
    ShippedTables& operator=(const ShippedTables&) = delete;

private:
    std::filesystem::path m_dir;
};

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
    const bool writes = command == "extract" || command == "recover";
    if ((argc - 3) % 2 || mode < 0 || (command != "list" && !writes) || writes == out.empty())
        return Usage();
    std::string imagePath = image;
    const ShippedTables tables({&imagePath, &out});
    if (command == "recover") {
#ifdef ORLENVUE_PROBE_RECOVER
        return Recover(argc, argv, imagePath, mode, out);
#else
        std::cerr << "recover: this build has no scan backend\n";
        return 1;
#endif
    }

    ImageScan scan;
    if (!scan.Open(imagePath)) {
        std::cerr << image << ": does not open as a device\n";
        return 1;
    }
    const bool complete = scan.Scan(BScanType(mode));
    if (!scan.Made()) {
        std::cerr << image << ": no scan of type " << mode << " for its file system\n";
        return 1;
    }
    if (!complete)
        std::cerr << image
                  << (scan.TablesMissing() ? ": the signature tables (Data/Feature.txt) cannot be read\n"
                                           : ": the scan is incomplete\n");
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
