#include "BCDevice.h"

#include "BCFile.h"
#include "BCFileManager.h"
#include "BCScanState.h"
#include "BCSmallFunction.h"
#include "scanners/bc_exfat.h"
#include "scanners/bc_fat16.h"
#include "scanners/bc_fat32.h"
#include "scanners/bc_hfsp.h"
#include "scanners/bc_ntfs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kImageChunk = 0x2000000;  // 32 MiB
// Where a chunk cannot be read whole, it is read again in pieces of this
// size, and a piece that fails in sectors, so that only what is really
// unreadable is lost.
constexpr uint32_t kImagePiece = 0x100000;
constexpr uint32_t kDefaultSectorSize = 512;

const char16_t* const kFileSystemNames[] = {u"Unknown", u"NTFS", u"FAT32", u"FAT16", u"ExFAT", u"HFSP"};

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void PutLE64(uint8_t* p, uint64_t v)
{
    PutLE32(p, uint32_t(v));
    PutLE32(p + 4, uint32_t(v >> 32));
}

// A name field: the text and its NUL, or nothing when it does not fit.
void PutName(uint8_t* p, const char16_t* text, uint32_t units)
{
    uint32_t n = 0;
    while (text[n] && n < units)
        ++n;
    if (n >= units)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        p[2 * i] = uint8_t(text[i]);
        p[2 * i + 1] = uint8_t(text[i] >> 8);
    }
}

void GetName(const uint8_t* p, char16_t* text, uint32_t units)
{
    for (uint32_t i = 0; i < units; ++i)
        text[i] = char16_t(BGetLE16(p + 2 * i));
    text[units - 1] = 0;
}

void CopyName(const BString& from, char16_t* to, uint32_t units)
{
    std::fill(to, to + units, char16_t(0));
    if (from.Length() < units)
        std::copy(from.Buffer(), from.Buffer() + from.Length(), to);
}

bool IsPowerOfTwo(uint64_t v)
{
    return v && !(v & (v - 1));
}

// The digits that end `name` ("12" of "PhysicalDrive12").
BString TrailingDigits(const BString& name)
{
    unsigned start = name.Length();
    while (start > 0 && name[start - 1] >= u'0' && name[start - 1] <= u'9')
        --start;
    return name.Mid(start, unsigned(-1));
}

} // namespace

// ------------------------------------------------------------------ trailer

void BImgFileFlag::Encode(uint8_t* bytes) const
{
    std::memset(bytes, 0, kBytes);
    PutLE32(bytes, magic);
    PutLE32(bytes + 4, type);
    PutLE64(bytes + 8, size);
    PutLE32(bytes + 16, sectorSize);
    PutLE32(bytes + 20, clusterSize);
    PutLE64(bytes + 24, firstClusterOffset);
    PutLE32(bytes + 32, fileSystem);
    PutName(bytes + 36, name, kNameUnits);
    PutName(bytes + 36 + 2 * kNameUnits, showName, kShowNameUnits);
}

void BImgFileFlag::Decode(const uint8_t* bytes)
{
    magic = BGetLE32(bytes);
    type = BGetLE32(bytes + 4);
    size = BGetLE64(bytes + 8);
    sectorSize = BGetLE32(bytes + 16);
    clusterSize = BGetLE32(bytes + 20);
    firstClusterOffset = BGetLE64(bytes + 24);
    fileSystem = BGetLE32(bytes + 32);
    GetName(bytes + 36, name, kNameUnits);
    GetName(bytes + 36 + 2 * kNameUnits, showName, kShowNameUnits);
}

bool BImgFileFlag::IsUsable(uint64_t fileSize) const
{
    // The trailer says where it starts: anywhere but the file's last 4096
    // bytes means it was not written with this file, and its geometry would
    // put the device's window over the trailer or past the file's end. A
    // sector size the readers cannot work with, or a cluster that is not made
    // of sectors, would send the scanners' arithmetic astray.
    return magic == kMagic && (type == BDT_DiskImage || type == BDT_VolumeImage) && fileSize > kBytes &&
           size == fileSize - kBytes && sectorSize >= 512 && sectorSize <= 65536 && IsPowerOfTwo(sectorSize) &&
           clusterSize != 0 && clusterSize % sectorSize == 0 && fileSystem <= BFS_HFSP;
}

// ------------------------------------------------------------ construction

BCDevice* BCDevice::GetInstance(BDeviceType type)
{
    auto* device = new BCDevice(type);
    device->m_fileManager = new BFileManager(device);
    return device;
}

BCDevice::BCDevice(BDeviceType type) : m_type(type) {}

BCDevice::~BCDevice()
{
    if (m_fileManager) {
        m_fileManager->ClearFile();
        delete m_fileManager;
    }
    if (m_file)
        m_file->Release();
    if (m_child)
        m_child->Release();
}

void BCDevice::Release()
{
    // Later siblings go one after the other, not by recursion, so a long
    // chain of volumes found by a deep scan cannot exhaust the stack.
    BCDevice* next = m_brother;
    m_brother = nullptr;
    delete this;
    while (next) {
        BCDevice* after = next->m_brother;
        next->m_brother = nullptr;
        delete next;
        next = after;
    }
}

BFileManager* BCDevice::GetFileManager()
{
    return m_fileManager;
}

void BCDevice::EnableResumeMerge()
{
    m_resumeMerge = true;
    if (m_fileManager)
        m_fileManager->EnableResumeMerge();
    for (BCDevice* child = m_child; child; child = child->m_brother)
        child->EnableResumeMerge();
}

void BCDevice::GetVolumeBrief(BVolumeBrief& brief)
{
    brief.device = this;
    brief.size = m_size;
    brief.base = m_base;
    brief.limit = m_limit;
    brief.firstClusterOffset = m_firstClusterOffset;
    brief.clusterSize = m_clusterSize;
    brief.fsValue1 = m_fsValue1;
    brief.fsValue2 = m_fsValue2;
    brief.flag = m_flag;
    brief.fileSystem = m_fileSystem;
}

void BCDevice::SetVolumeBrief(BVolumeBrief brief)
{
    m_size = brief.size;
    m_base = brief.base;
    m_limit = brief.limit;
    m_firstClusterOffset = brief.firstClusterOffset;
    m_clusterSize = brief.clusterSize;
    m_fileSystem = brief.fileSystem;
}

// ------------------------------------------------------------ recognition

bool BCDevice::GetImgInfor(IBFile* file, BImgFileFlag& trailer)
{
    if (!file)
        return false;
    const uint64_t size = file->Size();
    if (size <= BImgFileFlag::kBytes)
        return false;
    std::vector<uint8_t> bytes(BImgFileFlag::kBytes);
    if (file->Read(reinterpret_cast<char*>(bytes.data()), BImgFileFlag::kBytes, size - BImgFileFlag::kBytes) !=
        BImgFileFlag::kBytes)
        return false;
    BImgFileFlag read;
    read.Decode(bytes.data());
    if (!read.IsUsable(size))
        return false;
    trailer = read;
    return true;
}

bool BCDevice::GetVolumeInfor(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size,
                              BFileSystemType& type)
{
    if (!device)
        return false;
    typedef bool (*Analyze)(IBDevice*, uint32_t&, uint64_t&, uint64_t&);
    const struct {
        Analyze analyze;
        BFileSystemType type;
    } recognisers[] = {
        {&BCCNTFS::AnalyzeDbr, BFS_NTFS},  {&BCFAT32::AnalyzeDbr, BFS_FAT32}, {&BCExFat::AnalyzeDbr, BFS_ExFAT},
        {&BCHFSP::AnalyzeDbr, BFS_HFSP},   {&BCFAT16::AnalyzeDbr, BFS_FAT16},
    };
    for (const auto& r : recognisers) {
        if (r.analyze(device, clusterSize, firstClusterOffset, size)) {
            type = r.type;
            return true;
        }
    }
    return false;
}

bool BCDevice::IsVolume()
{
    return BIsVolumeType(m_type);
}

bool BCDevice::IsDisk()
{
    return BIsDiskType(m_type);
}

bool BCDevice::IsImgDevice()
{
    return m_type == BDT_DiskImage || m_type == BDT_VolumeImage;
}

bool BCDevice::IsImgVolume()
{
    return m_type == BDT_VolumeImage;
}

bool BCDevice::IsImgDisk()
{
    return m_type == BDT_DiskImage;
}

bool BCDevice::GetVolumeType(BDeviceType& type)
{
    if (type == BDT_Unknown || type == BDT_Disk5 || type == BDT_Volume6 || type > BDT_RemoteVolume)
        return false;
    type = BVolumeTypeOf(type);
    return true;
}

bool BCDevice::TransformType(BDeviceType& type)
{
    if (BIsImageType(type))
        return false;
    if (BIsDiskType(type)) {
        type = BDT_DiskImage;
        return true;
    }
    if (BIsVolumeType(type)) {
        type = BDT_VolumeImage;
        return true;
    }
    return false;
}

bool BCDevice::CheckOffset(uint64_t offset)
{
    // Wraps like ReadEx: a first-cluster offset below zero still places cluster 2.
    return m_file && m_file->IsOpen() && m_base + m_firstClusterOffset + offset < m_limit;
}

// ------------------------------------------------------------------ opening

bool BCDevice::Open(IBFile* file)
{
    if (!file)
        return false;
    IBFile* own = file->CreateObj();
    if (!own)
        return false;
    if (m_file)
        m_file->Release();
    m_file = own;
    // Clones and children carry the opened flag: they only reopen their copy.
    if (m_opened) {
        if (m_file->IsOpen())
            m_file->Close();
        return m_file->Open(BFAM_Read, m_type);
    }
    m_fileName = BString(file->Name());
    if (!m_file->Open(BFAM_Read, m_type))
        return false;
    if (BIsImageType(m_type)) {
        OpenImage();
    } else {
        if (m_file->IsFilterDevice()) {
            m_file->Close();
            return false;
        }
        m_sectorSize = m_file->GetDeviceSectorSize();
        m_mobile = m_file->IsMobileDevice();
        m_clusterSize = m_sectorSize;
        if (BIsVolumeType(m_type))
            OpenVolume();
        else
            OpenDisk();
    }
    m_opened = true;
    m_base = 0;
    m_limit = m_size;
    return true;
}

void BCDevice::OpenImage()
{
    BImgFileFlag trailer;
    if (GetImgInfor(m_file, trailer)) {
        m_type = trailer.type;
        m_size = trailer.size;
        m_sectorSize = trailer.sectorSize;
        m_clusterSize = trailer.clusterSize;
        m_firstClusterOffset = trailer.firstClusterOffset;
        m_fileSystem = trailer.fileSystem;
        m_recordedName = BString(trailer.name);
        m_showName = BString(trailer.showName);
        return;
    }
    m_size = m_file->Size();
    m_clusterSize = kDefaultSectorSize;
    m_sectorSize = kDefaultSectorSize;
    m_firstClusterOffset = 0;
    m_fileSystem = BFS_Unknown;
    m_recordedName = BString(u"NoName");
    // The recognisers read through this device: its window is the whole file.
    m_base = 0;
    m_limit = m_size;
    if (m_type == BDT_VolumeImage) {
        m_volumeLabel = BString(u"Partition");
        GetVolumeInfor(this, m_clusterSize, m_firstClusterOffset, m_size, m_fileSystem);
        m_showName = BString(u"PartitionImg(") + GetFileSystemName(BFS_Unknown) + BString(u")");
        return;
    }
    uint32_t clusterSize = 0;
    uint64_t firstClusterOffset = 0, size = 0;
    BFileSystemType fileSystem = BFS_Unknown;
    if (GetVolumeInfor(this, clusterSize, firstClusterOffset, size, fileSystem)) {
        m_type = BDT_VolumeImage;
        m_volumeLabel = BString(u"Partition");
        m_clusterSize = clusterSize;
        m_firstClusterOffset = firstClusterOffset;
        m_size = size;
        m_fileSystem = fileSystem;
        m_showName = BString(u"PartitionImg(") + GetFileSystemName(fileSystem) + BString(u")");
    } else {
        m_type = BDT_DiskImage;
        m_volumeLabel = BString(u"Disk");
        m_showName = BString(u"DiskImg");
    }
}

void BCDevice::OpenDisk()
{
    m_showName = BString(u"Disk ") + TrailingDigits(m_fileName);
    m_size = m_file->Size();
}

void BCDevice::OpenVolume()
{
    // The volume's own length: the free-space query answers for the file
    // system mounted on it (its capacity, short of the volume for ext4, none
    // at all for some), and a file system the recognisers do not know keeps
    // this size. The free-space total stands in only when the length is unknown.
    m_size = m_file->GetDeviceSize();
    if (m_size == 0)
        m_size = m_file->GetVolumeSize();
    m_base = 0;
    m_limit = m_size;
    GetVolumeInfor(this, m_clusterSize, m_firstClusterOffset, m_size, m_fileSystem);
    m_showName = BFile::GetVolumeShowName(GetName(), m_type);
}

bool BCDevice::Close()
{
    if (!m_file || !m_file->IsOpen())
        return false;
    m_file->Close();
    return true;
}

bool BCDevice::IsDevcieExist()
{
    if (!m_opened || !m_file)
        return false;
    if (m_file->IsOpen())
        m_file->Close();
    return m_file->Open(BFAM_Read, m_type);
}

// ------------------------------------------------------------------ reading

uint32_t BCDevice::ReadFile(uint64_t offset, uint8_t* buffer, uint32_t length)
{
    uint64_t at;
    uint32_t n = 0;
    if (!__builtin_add_overflow(m_base, offset, &at))
        n = m_file->Read(reinterpret_cast<char*>(buffer), length, at);
    // A short read never leaves what the buffer held before.
    if (n < length)
        std::memset(buffer + n, 0, length - n);
    return n;
}

bool BCDevice::Read(uint64_t offset, void* buffer, uint32_t length, bool bounded)
{
    if (!m_file || !m_file->IsOpen() || !buffer || length == 0)
        return false;
    uint32_t wanted = length;
    if (bounded) {
        const uint64_t window = m_limit > m_base ? m_limit - m_base : 0;
        if (offset >= window)
            return false;
        if (window - offset < length)
            wanted = uint32_t(window - offset);
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (wanted < length)
        std::memset(bytes + wanted, 0, length - wanted);
    // Inside the window every byte must come from the file: a truncated image
    // or a failing disk must not hand back zeros as data.
    return ReadFile(offset, bytes, wanted) == wanted;
}

bool BCDevice::Write(uint64_t, void*, uint32_t, bool)
{
    // Sources are only ever read.
    return false;
}

bool BCDevice::ReadEx(uint64_t offset, void* buffer, uint32_t length)
{
    // Modular on purpose: a first-cluster offset that wrapped below zero
    // (huge clusters on a tiny FAT or exFAT volume) still lands cluster 2
    // where it is; anything else outside the window is refused by Read.
    return Read(m_firstClusterOffset + offset, buffer, length, true);
}

// -------------------------------------------------------- clones, children

IBDevice* BCDevice::Clone()
{
    BCDevice* copy = GetInstance(m_type);
    copy->m_fileName = m_fileName;
    copy->m_size = m_size;
    copy->m_base = m_base;
    copy->m_limit = m_limit;
    copy->m_sectorSize = m_sectorSize;
    copy->m_mobile = m_mobile;
    copy->m_opened = m_opened;
    copy->m_showName = m_showName;
    if (!copy->Open(m_file)) {
        copy->Release();
        return nullptr;
    }
    return copy;
}

IBDevice* BCDevice::CreateChild(uint64_t start, uint64_t end, uint32_t clusterSize, uint64_t firstClusterOffset,
                                BFileSystemType type)
{
    // A child only reopens its parent's file; a parent that never opened has
    // no window to cut it from. An empty window is no volume.
    const uint64_t limit = std::min(end, m_limit);
    if (!m_opened || !m_file || start >= limit)
        return nullptr;
    if (m_resumeMerge) {
        // The limit compared is the one the child was given, cut to this
        // device's window as it was when the child was made.
        for (BCDevice* child = m_child; child; child = child->m_brother) {
            if (child->m_showName.ICmp(BString(u"Deep")) != 0 && child->m_base == start && child->m_limit == limit &&
                child->m_clusterSize == clusterSize && child->m_firstClusterOffset == firstClusterOffset &&
                child->m_fileSystem == type)
                return child;
        }
    }
    BCDevice* child = GetInstance(BVolumeTypeOf(m_type));
    child->m_fileName = m_fileName;
    child->m_mobile = m_mobile;
    child->m_opened = m_opened;
    child->m_sectorSize = m_sectorSize;
    child->m_clusterSize = clusterSize;
    child->m_firstClusterOffset = firstClusterOffset;
    child->m_fileSystem = type;
    child->m_limit = limit;
    child->m_base = start;
    child->m_size = limit - start;
    if (!child->Open(m_file)) {
        child->Release();
        return nullptr;
    }
    SetChild(child);
    child->m_showName = BString(u"Partition") + BString::Number(m_childCount, 10) + BString(u"(") +
                        GetFileSystemName(type) + BString(u")");
    return child;
}

void BCDevice::ClearFile()
{
    m_resumeMerge = false;
    if (m_fileManager)
        m_fileManager->ClearFile();
    if (m_child) {
        m_child->Release();
        m_child = nullptr;
    }
}

void BCDevice::SetParent(IBDevice* parent)
{
    m_parent = parent;
}

void BCDevice::SetChild(IBDevice* child)
{
    auto* device = dynamic_cast<BCDevice*>(child);
    if (!device || device == this)
        return;
    device->SetParent(this);
    if (!m_child) {
        m_child = device;
        m_childCount = 1;
        return;
    }
    BCDevice* last = m_child;
    for (BCDevice* d = m_child; d; d = d->m_brother) {
        if (d == device)
            return;
        last = d;
    }
    last->m_brother = device;
    ++m_childCount;
}

void BCDevice::SetBrother(IBDevice* next)
{
    auto* device = dynamic_cast<BCDevice*>(next);
    if (device != this && (device || !next))
        m_brother = device;
}

// ------------------------------------------------------------ image copies

void BCDevice::MarkUnreadable(uint64_t offset, uint64_t length)
{
    if (length == 0)
        return;
    if (!m_unreadable.empty() && m_unreadable.back().offset + m_unreadable.back().length == offset) {
        m_unreadable.back().length += length;
        return;
    }
    m_unreadable.push_back({offset, length});
}

bool BCDevice::CopyToImage(IBFile* image, uint64_t offset, uint32_t length, uint8_t* buffer, uint64_t fileEnd,
                           uint32_t piece)
{
    // Past the end of the file nothing can be read: not worth asking, sector
    // by sector, for a size that a boot sector made up.
    uint64_t at;
    if (__builtin_add_overflow(m_base, offset, &at) || at >= fileEnd) {
        MarkUnreadable(offset, length);
        return true;
    }
    const uint32_t n = ReadFile(offset, buffer, length);
    if (n == length)
        return image->Write(reinterpret_cast<char*>(buffer), length, offset) == length;
    const uint32_t sector = m_sectorSize ? m_sectorSize : kDefaultSectorSize;
    if (length <= sector || piece == 0) {
        // The image was cut to size empty: what is lost reads as zeros there.
        if (n > 0 && image->Write(reinterpret_cast<char*>(buffer), n, offset) != n)
            return false;
        MarkUnreadable(offset + n, length - n);
        return true;
    }
    const uint32_t next = piece > sector ? sector : 0;
    for (uint32_t done = 0; done < length; done += piece) {
        if (!CopyToImage(image, offset + done, std::min(piece, length - done), buffer, fileEnd, next))
            return false;
    }
    return true;
}

bool BCDevice::CreateImg(IBFile* image, BICallback* callback)
{
    m_unreadable.clear();
    BDeviceType imageType = m_type;
    if (BIsImageType(m_type) || !TransformType(imageType) || !image || !m_file)
        return false;
    uint64_t imageSize;
    if (__builtin_add_overflow(m_size, uint64_t(BImgFileFlag::kBytes), &imageSize))
        return false;
    if (!image->Open(BFAM_ReadWrite, BDT_ImageFile))
        return false;
    // Emptied first, so that nothing of an earlier file survives where the
    // device cannot be read.
    if (!image->Resize(0) || !image->Resize(imageSize)) {
        image->Delete();
        return false;
    }
    const uint64_t fileSize = m_file->Size();
    const uint64_t fileEnd = fileSize ? fileSize : UINT64_MAX;
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(m_size, kImageChunk)));
    for (uint64_t offset = 0; offset < m_size; offset += kImageChunk) {
        const uint32_t length = uint32_t(std::min<uint64_t>(kImageChunk, m_size - offset));
        if (!CopyToImage(image, offset, length, buffer.data(), fileEnd, kImagePiece)) {
            image->Delete();
            return false;
        }
        if (callback && length == kImageChunk) {
            if (callback->IsStop()) {
                image->Delete();
                return false;
            }
            BCImgProgress progress{offset, m_size};
            callback->Callback(this, BCT_ImageCopy, &progress);
        }
    }

    BImgFileFlag trailer;
    trailer.magic = BImgFileFlag::kMagic;
    trailer.type = imageType;
    trailer.size = m_size;
    trailer.sectorSize = m_sectorSize;
    trailer.clusterSize = m_clusterSize;
    trailer.firstClusterOffset = m_firstClusterOffset;
    trailer.fileSystem = m_fileSystem;
    CopyName(m_fileName, trailer.name, BImgFileFlag::kNameUnits);
    CopyName(m_showName, trailer.showName, BImgFileFlag::kShowNameUnits);
    std::vector<uint8_t> bytes(BImgFileFlag::kBytes);
    trailer.Encode(bytes.data());
    if (image->Write(reinterpret_cast<char*>(bytes.data()), BImgFileFlag::kBytes, m_size) != BImgFileFlag::kBytes) {
        image->Delete();
        return false;
    }
    image->Close();
    // A copy with holes is not a faithful copy: the caller learns where they are.
    return m_unreadable.empty();
}

// ----------------------------------------------------------------- fields

BDeviceType BCDevice::GetType()
{
    return m_type;
}

BString BCDevice::GetName()
{
    return BIsImageType(m_type) ? m_recordedName : m_fileName;
}

BString BCDevice::GetShowName()
{
    return m_showName;
}

void BCDevice::SetShowName(BString name)
{
    m_showName = name;
}

uint64_t BCDevice::GetSize()
{
    return m_size;
}

uint32_t BCDevice::GetSectorSize()
{
    return m_sectorSize;
}

uint32_t BCDevice::GetClusterSize()
{
    return m_clusterSize;
}

uint64_t BCDevice::GetFirstClusterOffset()
{
    return m_firstClusterOffset;
}

BString BCDevice::GetFileSystemName(BFileSystemType type)
{
    if (type == BFS_Unknown)
        type = m_fileSystem;
    return type <= BFS_HFSP ? BString(kFileSystemNames[type]) : BString();
}

BString BCDevice::GetVolumeLabel()
{
    return m_volumeLabel;
}

BFileSystemType BCDevice::GetFileSystemType()
{
    return m_fileSystem;
}

IBDevice* BCDevice::GetParent()
{
    return m_parent;
}

IBDevice* BCDevice::GetChild()
{
    return m_child;
}

IBDevice* BCDevice::GetBrother()
{
    return m_brother;
}

bool BCDevice::Save(IBFile* file)
{
    return BCScanState::Save(this, file);
}

BString BCDevice::GetImgName()
{
    return m_fileName;
}

bool BCDevice::Compare(BString name, uint64_t base, uint64_t limit, uint32_t clusterSize, uint64_t firstClusterOffset)
{
    return m_fileName.ICmp(name) == 0 && m_base == base && m_limit == limit && m_clusterSize == clusterSize &&
           m_firstClusterOffset == firstClusterOffset;
}
