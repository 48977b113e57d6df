/*
 * Chooses and builds the scan for a device and keeps a process-wide list of extension names drawn
 * from the feature table. CreateScanObject sends a deleted-file scan on NTFS, FAT32 or exFAT to
 * the matching metadata scanner. Every other case goes through GetDeepParsers to a BCDeep that
 * holds only the parsers that exist. The extension list loads from the table on first use unless
 * SetScanFileType has replaced it; the remaining functions pass through to BCDeviceEnum, BFile and
 * BCMakeFeature.
 */
#include "BCRecovery.h"

#include "BCDevice.h"
#include "BCDeviceEnum.h"
#include "BCFile.h"

#include "scanners/bc_beep.h"
#include "scanners/bc_exfatdel.h"
#include "scanners/bc_fat32del.h"
#include "scanners/bc_make_feature.h"
#include "scanners/bc_ntfs_del.h"

#include <vector>

// Empty means not loaded: GetExNameList fills it from the feature table then, so SetScanFileType
// with an empty or null list brings the table's names back on the next call.
BList<BString> g_ExNameList;

namespace {

// The deleted-file scan of a file system: NTFS, FAT32 and exFAT here. FAT16
// is read by the deep scan's FAT parser, and HFS+ and unknown file systems
// have none.
IBScan* DeletedFileScan(BCDevice* device, BICallback* callback)
{
    // Any other file system, HFS+ included, gets no scan, and CreateScanObject then returns null.
    switch (device->GetFileSystemType()) {
    case BFS_NTFS:
        return new BCNTFSDel(device, callback, device->GetFileManager());
    case BFS_FAT32:
        return new BCFat32Del(device, callback, device->GetFileManager());
    case BFS_ExFAT:
        return new BCExFatDel(device, callback, device->GetFileManager());
    default:
        return nullptr;
    }
}

} // namespace

BList<BString>& GetExNameList()
{
    // A table that yields no names leaves the list empty, so each call loads the file again.
    if (g_ExNameList.Count() == 0)
        GetAppExNameList(g_ExNameList);
    return g_ExNameList;
}

void GetAppExNameList(BList<BString>& list)
{
    BCMakeFeature table;
    table.LoadText(BString(u"Data/Feature.txt"));
    // A null feature list adds nothing; names are appended, and the caller's list is not cleared
    // first.
    if (BList<BFileFeature*>* features = table.GetFeatureList())
        for (uint32_t i = 0; i < features->Count(); ++i)
            list.Add(features->GetAt(i)->exName);
}

bool IsFeatureTableReadable()
{
    BCMakeFeature table;
    return table.LoadText(BString(u"Data/Feature.txt"));
}

bool BCRecovery::GetDeepParsers(BScanType type, BFileSystemType fileSystem, BList<BCParserType>& parsers)
{
    std::vector<BCParserType> wanted;
    // Past the known file systems only the full deep scan and carving apply.
    if (fileSystem > BFS_HFSP && type == BST_DeepAll)
        fileSystem = BFS_Unknown;
    if (fileSystem > BFS_HFSP && type != BST_Carve)
        return false;
    switch (type) {
    case BST_Deleted:
        // Through CreateScanObject a deleted-file request arrives here only for FAT16, which then
        // runs the deep scan's FAT parser.
        if (fileSystem != BFS_FAT16)
            return false;
        wanted = {BCPT_FAT};
        break;
    case BST_DeepAll:
        switch (fileSystem) {
        case BFS_NTFS: wanted = {BCPT_NTFS, BCPT_Carve}; break;
        case BFS_FAT32:
        case BFS_FAT16: wanted = {BCPT_FAT, BCPT_Carve}; break;
        case BFS_ExFAT: wanted = {BCPT_ExFAT, BCPT_Carve}; break;
        default: wanted = {BCPT_NTFS, BCPT_ExFAT, BCPT_FAT, BCPT_Carve}; break;
        }
        break;
    case BST_DeepStructure:
        switch (fileSystem) {
        case BFS_NTFS: wanted = {BCPT_NTFS}; break;
        case BFS_FAT32:
        case BFS_FAT16: wanted = {BCPT_FAT}; break;
        case BFS_ExFAT: wanted = {BCPT_ExFAT}; break;
        // HFS+ has no structure parser; a full deep scan of it falls to the default case of the
        // branch above and tries every parser with carving.
        case BFS_HFSP: return false;
        default: wanted = {BCPT_NTFS, BCPT_ExFAT, BCPT_FAT}; break;
        }
        break;
    case BST_Carve: wanted = {BCPT_Carve}; break;
    default: return false;
    }
    // Parsers are appended in the order listed to whatever the caller's list already holds:
    // DeepAll on a FAT32 volume adds FAT, then Carve.
    for (BCParserType parser : wanted)
        parsers.Add(parser);
    return true;
}

IBScan* BCRecovery::CreateScanObject(IBDevice* device, BICallback* callback, BScanType type, BFileSystemType)
{
    // No scan is made before the device enumerator exists, nor for a device that is not a
    // BCDevice.
    if (!device || !callback || !BCDeviceEnum::GetInstance())
        return nullptr;
    // The scanners file their records into the device's own file manager.
    auto* owner = dynamic_cast<BCDevice*>(device);
    if (!owner)
        return nullptr;
    const BFileSystemType fileSystem = device->GetFileSystemType();
    // Type 1 reads a volume's metadata; a FAT16 volume gets the deep scan's
    // FAT parser instead.
    if (type == BST_Deleted && fileSystem != BFS_FAT16)
        return DeletedFileScan(owner, callback);
    BList<BCParserType> wanted, parsers;
    if (!GetDeepParsers(type, fileSystem, wanted))
        return nullptr;
    // Only the parsers that exist run; a scan left with none is not made.
    for (uint32_t i = 0; i < wanted.Count(); ++i)
        if (BCDeep::IsParserAvailable(wanted.GetAt(i)))
            parsers.Add(wanted.GetAt(i));
    if (parsers.Count() == 0)
        return nullptr;
    auto* scan = new BCDeep(device, callback);
    scan->InitParser(parsers);
    // InitParser can still leave no parser, so the scan is ended through Release like any IBScan.
    if (scan->GetParserCount() == 0) {
        scan->Release();
        return nullptr;
    }
    return scan;
}

void BCRecovery::DeleteScanObject(IBScan* scan)
{
    if (scan)
        scan->Release();
}

IBDeviceEnum* BCRecovery::GetDeviceEnum()
{
    return BCDeviceEnum::GetInstance();
}

bool BCRecovery::GetFileManagerFromFileID(void* id, void** fileManager)
{
    return BCDeviceEnum::GetFileManagerFromFileID(id, fileManager);
}

bool BCRecovery::GetFeatureExName(BList<BString>* names)
{
    BList<BString>& all = GetExNameList();
    // With null names the list is still loaded and the result is true.
    if (names)
        for (uint32_t i = 0; i < all.Count(); ++i)
            names->Add(all.GetAt(i));
    return true;
}

bool BCRecovery::SetScanFileType(BList<BString>* types)
{
    // Cleared first, so the given types replace the list rather than add to it.
    g_ExNameList.Clear();
    if (types)
        for (uint32_t i = 0; i < types->Count(); ++i)
            g_ExNameList.Add(types->GetAt(i));
    return true;
}

IBFile* BCRecovery::CreateFileObjWin(BString path)
{
    return new BFile(path, false);
}

void BCRecovery::DeleteFileObj(IBFile* file)
{
    if (file)
        file->Release();
}

bool BCRecovery::MakeFeature(BList<IBFile*>* samples, BString path)
{
    BCMakeFeature maker;
    maker.SetFileList(samples);
    // Nothing is saved unless Make succeeds, and the result follows Make.
    if (!maker.Make())
        return false;
    maker.SaveText(path);
    return true;
}
