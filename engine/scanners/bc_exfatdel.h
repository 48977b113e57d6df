#pragma once

// The deleted-file scan of an exFAT volume: the walk of BCFatDelScan over
// exFAT entry sets. Folders stored in consecutive clusters (no FAT chain) and
// deleted folders are read cluster after cluster, as far as their entry says
// they reach; the others follow the FAT.

#include "bc_fat32del.h"

class BCExFatDel final : public BCFatDelScan {
public:
    // Records go to `fileManager`, the device's own.
    BCExFatDel(IBDevice* device, BICallback* callback, BFileManager* fileManager);

    bool Scan() override;
    // Appends the volume's allocation bitmap, as the root directory locates
    // it, to the bitmap object: bit n for cluster n + 2.
    bool GetBitMap();
    BCBitmap* GetBitmapObject() { return m_Bitmap.get(); }

private:
    ~BCExFatDel() override;
    int Decode(const uint8_t* data, uint32_t length, uint32_t& consumed, BFileInfor** out, const Directory& folder,
               Directory& found) override;
    bool Belongs(const Directory& folder, uint32_t cluster, bool first, const uint8_t* data) override;
    BCFatStep NextCluster(const Directory& folder, uint32_t cluster, uint32_t& next) override;
};
