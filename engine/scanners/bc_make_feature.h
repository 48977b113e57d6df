#pragma once

// Signature tables: the file types the deep scan carves, each with its size
// bounds and the bytes its files begin with. The same text format holds the
// shipped signatures (Data/Feature.txt), the user's own (Data/UserFeature.txt)
// and the size table of the built-in carvers (Data/DeepConfig.txt). The class
// also derives signatures from sample files.

#include "engine/BCInterface.h"
#include "engine/BCString.h"

#include <cstdint>

// One byte test: the file's byte at `offset` equals `value`.
struct BFeaturePair {
    static constexpr uint32_t Head = 1;
    // Kept and written, never evaluated by a carver.
    static constexpr uint32_t Tail = 2;
    // Ends a pair list in the binary form only.
    static constexpr uint32_t End = 3;

    uint32_t kind = Head;
    uint32_t offset = 0;
    uint8_t value = 0;
};

// One signature.
struct BFileFeature {
    BString exName;  // as the table spells it, case kept
    uint32_t max = 0;
    uint32_t min = 0;
    uint64_t folderId = 0;  // set by the carver that files this type
    BList<BFeaturePair> pairs;
};

// The maker's input: sample files of one extension (not owned).
struct BFeatureFileSample {
    BString exName;
    BList<IBFile*> files;
};

class BCMakeFeature {
public:
    BCMakeFeature() = default;
    ~BCMakeFeature();
    BCMakeFeature(const BCMakeFeature&) = delete;
    BCMakeFeature& operator=(const BCMakeFeature&) = delete;

    // Appends the nodes of a text table. False when the file cannot be read or
    // is empty; otherwise whether the table now holds any signature.
    bool LoadText(BString path);
    // Writes every signature as UTF-8 text with CR LF line ends, which
    // LoadText reads back. False for an empty table or a file that cannot be
    // written.
    bool SaveText(BString path);
    // The value of a HEAD or TAIL line, "{offset,byte}"; both stay 0 when it
    // is malformed.
    static void GetOffsetAndFeature(BString value, uint32_t& offset, uint8_t& byte);
    // The sizes of the first signature named `name`, ignoring case.
    bool GetFileTypeSize(BString name, uint32_t& min, uint32_t& max);
    // Null when the table is empty.
    BList<BFileFeature*>* GetFeatureList();
    // Keeps only the signatures named in `names`, ignoring case.
    void SetFileType(BList<BString>* names);

    // The binary form of the same table.
    bool Save(BString path);
    BList<BFileFeature*>* Load(BString path);

    // The signature maker: samples grouped by extension, one signature per
    // group of at least two files.
    void SetFileList(BList<IBFile*>* files);
    BList<BFileFeature*>* Make();
    BFileFeature* MakeOne(BFeatureFileSample* sample);
    bool GetFileFeatureHead(IBFile* first, IBFile* second, BFileFeature* feature);
    bool GetFileFeatureHead(IBFile* file, BFileFeature* feature);

private:
    static void FreeFeature(BFileFeature* feature);
    void RemoveFeatureAt(uint32_t i);

    BList<BFeatureFileSample*> m_Samples;
    BList<BFileFeature*> m_Features;
};
