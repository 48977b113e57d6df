#pragma once

// The engine's facade for the scan backend: it makes and frees the scan
// objects, choosing for each scan type and file system which scanner runs.

#include "BCInterface.h"
#include "BCTypes.h"

class BCRecovery {
public:
    // A new scan of `device`'s own file system (the last argument is not
    // used), or null: without a device, a callback or a device enumerator,
    // and for every combination that has no scanner.
    static IBScan* CreateScanObject(IBDevice* device, BICallback* callback, BScanType type, BFileSystemType);
    // Releases the scan; null is ignored.
    static void DeleteScanObject(IBScan* scan);
};
