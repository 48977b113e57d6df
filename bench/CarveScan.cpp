// Runs one deep scan of an image file the way the scan backend does (an image
// device, the factory's scan object, the tables in Data/ of the working
// directory) and reports its time; optionally lists the carved files and
// writes them out, for comparisons with other carvers.
//
//   carve_scan IMAGE [--type 4] [--list FILE.tsv] [--extract DIR]
//
// The list has one line per carved file: offset, size, name. Extracted files
// are named by their offset and extension, as "<offset>.<ext>".

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/scanners/bc_beep.h"
#include "tests/support/RecordingCallback.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Collect(BFileInfor* folder, std::vector<BFileInfor*>& out)
{
    for (BFileInfor* c = folder->child; c; c = c->brother) {
        if (c->attributes & BFA_Directory)
            Collect(c, out);
        else
            out.push_back(c);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: carve_scan IMAGE [--type N] [--list FILE] [--extract DIR]\n");
        return 2;
    }
    std::string image = argv[1], list, extract;
    BScanType type = BST_Carve;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--type"))
            type = BScanType(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--list"))
            list = argv[i + 1];
        else if (!std::strcmp(argv[i], "--extract"))
            extract = argv[i + 1];
    }
    BFile file{BString(image.c_str())};
    BCDevice* device = BCDevice::GetInstance(BDT_VolumeImage);
    if (!device->Open(&file)) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    testsupport::RecordingCallback callback;
    IBScan* scan = BCRecovery::CreateScanObject(device, &callback, type, 0);
    if (!scan) {
        std::fprintf(stderr, "no scan of type %u for this device\n", type);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool complete = scan->Scan();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto* deep = dynamic_cast<BCDeep*>(scan);
    const bool noTables = deep && deep->IsTablesMissing();
    BCRecovery::DeleteScanObject(scan);
    if (noTables) {
        std::fprintf(stderr, "the signature tables (Data/Feature.txt) cannot be read\n");
        return 1;
    }

    std::vector<BFileInfor*> found;
    BFileManager* manager = nullptr;
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother()) {
        if (child->GetShowName().ICmp(BString(u"Deep")) != 0)
            continue;
        manager = static_cast<BCDevice*>(child)->GetFileManager();
        void* root = nullptr;
        if (manager && manager->GetRoot(root) && root)
            Collect(static_cast<BFileInfor*>(root), found);
    }
    std::printf("scan\t%s\nseconds\t%.3f\nbytes\t%llu\nMiB/s\t%.1f\nfiles\t%zu\n", complete ? "complete" : "incomplete",
                seconds, static_cast<unsigned long long>(device->GetSize()),
                double(device->GetSize()) / (1 << 20) / seconds, found.size());

    std::ofstream out;
    if (!list.empty())
        out.open(list);
    std::vector<uint8_t> bytes;
    for (BFileInfor* r : found) {
        const uint64_t offset = r->runList ? r->runList->StartCluster() * device->GetSectorSize() : 0;
        const std::string name = BString(r->name).ToStr();
        const std::string ext = name.substr(name.find('.') + 1);
        if (out)
            out << offset << '\t' << r->size << '\t' << name << '\n';
        if (extract.empty())
            continue;
        // Reads go by whole sectors.
        const uint32_t sector = device->GetSectorSize();
        bytes.resize(size_t((r->size + sector - 1) / sector * sector));
        if (!manager->ReadFile(r, 0, bytes.data(), uint32_t(bytes.size())))
            continue;
        bytes.resize(size_t(r->size));
        std::ofstream(extract + "/" + std::to_string(offset) + "." + ext, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    device->Release();
    return 0;
}
