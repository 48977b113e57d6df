/*
 * Walks the record tree a file manager holds, from its root, into a sorted flat list of paths
 * built from escaped names. storedPath shortens over-long path elements so a listed path can be
 * written to disk, and extractFound copies a listed file's data through the manager's ReadFile in
 * whole-cluster requests. The FoundEntry values from listFound point into the manager's records,
 * so they are only usable while the manager keeps them.
 */
#include "FoundTree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// A found name as one safe path element, in UTF-8.
std::string Element(BFileInfor* r)
{
    BString name = r->name;
    // A null string from ToStr is treated as an empty name.
    const std::string utf8 = name.ToStr() ? name.ToStr() : "";
    // Escaped so that a written path element never means the current or the parent folder.
    if (utf8 == "." || utf8 == "..")
        return utf8 == "." ? "%2E" : "%2E%2E";
    std::string out;
    for (unsigned char c : utf8) {
        // For example, the name "a/b" becomes "a%2Fb", so it stays one element.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

constexpr size_t kMaxNameBytes = 255;

std::string StoredElement(const std::string& element)
{
    if (element.size() <= kMaxNameBytes)
        return element;
    // A 32-bit multiply-and-xor hash over every byte, so that two long names sharing a prefix
    // still get different tags.
    uint32_t hash = 2166136261u;
    for (unsigned char c : element)
        hash = (hash ^ c) * 16777619u;
    char tag[10];
    std::snprintf(tag, sizeof tag, "~%08x", hash);
    const size_t dot = element.rfind('.');
    // The extension is kept only when the last dot lies within 16 bytes of the end, counting the
    // dot.
    const std::string extension = dot != std::string::npos && element.size() - dot <= 16 ? element.substr(dot) : "";
    // The tag is '~' plus 8 hex digits (9 bytes). With ".jpg", keep is 255 - 4 - 9 = 242, so the
    // result is 242 + 9 + 4 = 255 bytes.
    size_t keep = kMaxNameBytes - extension.size() - (sizeof tag - 1);
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (uint8_t(element[keep]) & 0xC0) == 0x80)
        --keep;
    return element.substr(0, keep) + tag + extension;
}

// Bytes read per ReadFile call: a multiple of every cluster size up to 4 MiB.
constexpr uint64_t kReadChunk = 4u << 20;

} // namespace

std::string FoundEntry::Flags() const
{
    std::string flags;
    if (directory)
        flags += 'd';
    if (deleted)
        flags += 'x';
    // A deleted folder gives "dx".
    return flags.empty() ? "-" : flags;
}

std::vector<FoundEntry> listFound(BFileManager& manager)
{
    std::vector<FoundEntry> entries;
    void* rootId = nullptr;
    if (!manager.GetRoot(rootId) || !rootId)
        return entries;
    auto* root = static_cast<BFileInfor*>(rootId);
    // Depth first without recursion: a hostile volume nests folders deeply.
    std::vector<std::pair<BFileInfor*, std::string>> stack;
    // The root's children start with an empty prefix, so the root itself is never listed. The
    // order in which the stack pops does not matter, because the result is sorted afterwards.
    for (BFileInfor* c = root->child; c; c = c->brother)
        stack.emplace_back(c, std::string());
    while (!stack.empty()) {
        auto [r, prefix] = stack.back();
        stack.pop_back();
        FoundEntry e;
        e.path = prefix + Element(r);
        e.size = r->size;
        e.directory = BFileInfor::IsDirectory(r);
        e.deleted = BFileInfor::IsDelete(r);
        e.record = r;
        for (BFileInfor* c = r->child; c; c = c->brother)
            stack.emplace_back(c, e.path + "/");
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
        // Records with equal paths, such as a live file and a deleted one of the same name, are
        // ordered by id so the listing is the same on every run.
        return a.path != b.path ? a.path < b.path : a.record->id < b.record->id;
    });
    return entries;
}

std::string storedPath(const std::string& path)
{
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t slash = path.find('/', from);
        // When no slash remains, npos makes substr take the rest of the path, and that last
        // element ends the loop.
        out += StoredElement(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            return out;
        out += '/';
        from = slash + 1;
    }
}

std::string listingLine(const FoundEntry& entry)
{
    return entry.path + "\t" + std::to_string(entry.size) + "\t" + entry.Flags();
}

bool extractFound(BFileManager& manager, const FoundEntry& entry, const std::string& target, std::string& error)
{
    IBDevice* device = manager.GetDevice();
    const uint64_t cluster = device ? device->GetClusterSize() : 0;
    // A zero cluster size, or one above 4 MiB, would make the chunk below zero bytes.
    if (!cluster || cluster > kReadChunk) {
        error = "no usable cluster size";
        return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + target;
        return false;
    }
    // The largest multiple of the cluster size not above 4 MiB: a 4096-byte cluster gives 4 MiB,
    // and a 3 MiB cluster gives 3 MiB.
    const uint64_t chunk = kReadChunk / cluster * cluster;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]);
    bool ok = true;
    for (uint64_t at = 0; at < entry.size && ok; at += chunk) {
        const uint64_t want = std::min(chunk, entry.size - at);
        // The request covers whole clusters; the file's size cuts the copy.
        const uint64_t rounded = (want + cluster - 1) / cluster * cluster;
        if (!manager.ReadFile(entry.record, at, buffer.get(), uint32_t(rounded))) {
            error = "read failed at byte " + std::to_string(at);
            ok = false;
        } else if (!out.write(reinterpret_cast<const char*>(buffer.get()), std::streamsize(want))) {
            error = "cannot write " + target;
            ok = false;
        }
    }
    out.close();
    // Closing flushes the stream, so a write error that appears only then is still caught here.
    if (ok && !out) {
        error = "cannot write " + target;
        ok = false;
    }
    if (!ok)
        fs::remove(target, ec);
    return ok;
}

} // namespace testsupport
