#pragma once

// One fuzz input for the signature-table readers: the bytes are a table file,
// read as text (LoadText) and as the binary form (Load). What the text reader
// kept must survive a write and a second read unchanged, and the size query
// must agree with the first node.

#include "engine/scanners/bc_make_feature.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzz {

// A file of this process for the input, and one for what is written back.
inline std::string TablePath(const char* what)
{
    return "/tmp/orlenvue-table-" + std::to_string(::getpid()) + "-" + what;
}

inline bool SameFeatures(BCMakeFeature& a, BCMakeFeature& b)
{
    BList<BFileFeature*>* x = a.GetFeatureList();
    BList<BFileFeature*>* y = b.GetFeatureList();
    if (!x || !y || x->Count() != y->Count())
        return false;
    for (uint32_t i = 0; i < x->Count(); ++i) {
        BFileFeature* f = x->GetAt(i);
        BFileFeature* g = y->GetAt(i);
        if (f->exName.Cmp(g->exName) != 0 || f->min != g->min || f->max != g->max ||
            f->pairs.Count() != g->pairs.Count())
            return false;
        for (uint32_t p = 0; p < f->pairs.Count(); ++p) {
            const BFeaturePair &l = f->pairs.GetAt(p), &r = g->pairs.GetAt(p);
            if (l.kind != r.kind || l.offset != r.offset || l.value != r.value)
                return false;
        }
    }
    return true;
}

inline void FeatureTableOneInput(const uint8_t* data, size_t size)
{
    const std::string in = TablePath("in"), out = TablePath("out");
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    BCMakeFeature text;
    const bool loaded = text.LoadText(BString(in.c_str()));
    if (loaded != (text.GetFeatureList() != nullptr))
        std::abort();
    if (BList<BFileFeature*>* list = text.GetFeatureList()) {
        uint32_t min = 0, max = 0;
        BFileFeature* first = list->GetAt(0);
        if (!text.GetFileTypeSize(first->exName, min, max) || min != first->min || max != first->max)
            std::abort();
        // A name of blanks, CR or LF, or one that a later line's key starts,
        // cannot come back through the text form; tables of such names are
        // not compared.
        bool plain = true;
        for (uint32_t i = 0; i < list->Count() && plain; ++i) {
            const BString& name = list->GetAt(i)->exName;
            for (uint32_t c = 0; c < name.Length() && plain; ++c)
                plain = name[c] > u' ' && name[c] < 0xD800;
        }
        if (plain && text.SaveText(BString(out.c_str()))) {
            BCMakeFeature again;
            if (!again.LoadText(BString(out.c_str())) || !SameFeatures(text, again))
                std::abort();
        }
        BList<BString> keep;
        keep.Add(first->exName);
        text.SetFileType(&keep);
        if (!text.GetFeatureList())
            std::abort();
    }

    BCMakeFeature binary;
    binary.Load(BString(in.c_str()));
    std::remove(in.c_str());
    std::remove(out.c_str());
}

} // namespace fuzz
