#pragma once

// The engine's facade for the scan backend: makes and frees scan objects,
// choosing for each scan type and file system which scanner runs and, for the
// deep scan, which parsers run in which order; and keeps the list of file
// types that the carvers look for.

#include "BCInterface.h"
#include "BCString.h"
#include "BCTypes.h"

// The extension names of the signature table in table order, or the types the
// user chose; empty until first used, and an empty list means every type.
extern BList<BString> g_ExNameList;

// g_ExNameList, filled from Data/Feature.txt when it is empty.
BList<BString>& GetExNameList();
// Appends the extension name of every signature of Data/Feature.txt.
void GetAppExNameList(BList<BString>& list);
// Whether Data/Feature.txt reads as a signature table with at least one
// signature: without it a carving scan has nothing to carve with.
bool IsFeatureTableReadable();

class BCRecovery {
public:
    // A new scan of `device`'s own file system (the last argument is not
    // used), or null: without a device, a callback or a device enumerator,
    // for a device that is no engine device, and for every combination that
    // has no scanner.
    static IBScan* CreateScanObject(IBDevice* device, BICallback* callback, BScanType type, BFileSystemType);
    // Releases the scan; null is ignored.
    static void DeleteScanObject(IBScan* scan);
    static IBDeviceEnum* GetDeviceEnum();
    static bool GetFileManagerFromFileID(void* id, void** fileManager);
    // Appends the names of g_ExNameList (filled first when empty).
    static bool GetFeatureExName(BList<BString>* names);
    // Replaces g_ExNameList with copies of `types`.
    static bool SetScanFileType(BList<BString>* types);

    // Present for tools; the application does not call them.
    static IBFile* CreateFileObjWin(BString path);
    static void DeleteFileObj(IBFile* file);
    // Derives signatures from sample files and writes them as a text table to
    // `path`; false when no signature resulted.
    static bool MakeFeature(BList<IBFile*>* samples, BString path);

    // The parsers a deep scan of `type` runs on a device of `fileSystem`, in
    // order; false when the combination has no deep scan. Of these, the scan
    // gets the ones that exist (BCDeep::IsParserAvailable).
    static bool GetDeepParsers(BScanType type, BFileSystemType fileSystem, BList<BCParserType>& parsers);
};
