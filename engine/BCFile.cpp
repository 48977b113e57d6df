/*
 * Wraps one path as either a local platform::RawFile or a handle of the remote client, and every
 * operation branches on m_remote. Opening is lazy: Read, Seek, Tell, Size and the device queries
 * call OpenLazily, so the first of them fixes the access mode, and Write gets a writable handle
 * only if nothing opened the file before it. m_position and m_size cache the handle's position and
 * length and are refreshed by the calls that touch the handle. ReadLine reads a local file once
 * into m_lines and then serves lines by index.
 */
#include "BCFile.h"

#include "platform/RawFile.h"
#include "platform/StorageProvider.h"
#include "platform/TextCodec.h"

#include <climits>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kDefaultSectorSize = 512;

std::u16string_view View(const BString& text)
{
    return std::u16string_view(text.Buffer(), text.Length());
}

// The client's calls take an int count, so larger requests are cut: asking for 0x80000000 bytes
// reads at most INT_MAX (2147483647).
int RemoteLength(uint32_t length)
{
    return length > uint32_t(INT_MAX) ? INT_MAX : int(length);
}

// Splits text at every CR and LF; runs of them are one break and empty lines
// are never kept.
template <typename Unit, typename Make>
void SplitLines(const Unit* text, size_t count, BList<BString>& lines, Make make)
{
    // The loop runs one past the end so that a last line without a break is still added: "a\r\nb"
    // adds "a" at the '\r', adds nothing at the '\n' since i == start, and adds "b" at i == count.
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && text[i] != Unit('\r') && text[i] != Unit('\n'))
            continue;
        if (i > start)
            lines.Add(make(text + start, i - start));
        start = i + 1;
    }
}

} // namespace

BFile::BFile(BString path, bool remote) : m_path(path)
{
    if (remote)
        m_remote = BCOPClent::GetInstance();
    RefreshName();
}

BFile::BFile(const BFile& other) : m_remote(other.m_remote), m_path(other.m_path), m_name(other.m_name) {}

BFile::~BFile()
{
    // Only a local file opened read-write is flushed; the handle itself is released by the reset
    // below, open or not.
    if (m_open) {
        if (m_remote) {
            if (m_remoteHandle >= 0)
                m_remote->BCClose(m_remoteHandle);
        } else if (m_handle && m_mode == BFAM_ReadWrite) {
            m_handle->Flush();
        }
    }
    m_handle.reset();
    m_lines.Clear();
}

std::string BFile::Utf8Path() const
{
    return platform::Utf16ToUtf8(m_path.Buffer(), m_path.Length());
}

BString BFile::GetVolumeShowName(BString name, BDeviceType type)
{
    BString result(u"UnKnow");
    if (type == BDT_RemoteDisk || type == BDT_RemoteVolume) {
        // The client rewrites the buffer in place: it goes in holding the name, cut to 511 units,
        // and comes back holding the show name; unit 511 is zeroed again in case the client filled
        // all 512.
        char16_t buffer[512] = {};
        const uint32_t n = name.Length() < 511 ? name.Length() : 511;
        std::copy(name.Buffer(), name.Buffer() + n, buffer);
        BCOPClent::GetInstance()->BCGetVolumeShowName(buffer, 512);
        buffer[511] = 0;
        return BString(buffer);
    }
    BFile file(name, false);
    const BString root = file.GetRootPath();
    platform::VolumeInformation info;
    if (!root.IsEmpty() && platform::storage()->GetVolumeInformation(View(root), info))
        result = BString(info.label.c_str(), int(info.label.size()));
    return result;
}

bool BFile::IsExist(BString path)
{
    if (platform::IsDevicePath(View(path)))
        return false;
    return platform::RawFile::Exists(platform::Utf16ToUtf8(path.Buffer(), path.Length()));
}

BString BFile::GetRootPath()
{
    const BString& p = m_path;
    char16_t letter = 0;
    // A device name such as "\\.\D:" has its letter at index 4; a path such as "D:\dir\x" has it
    // at index 0.
    if (p.Length() >= 6 && p[0] == u'\\' && p[1] == u'\\' && p[2] == u'.' && p[3] == u'\\' && p[5] == u':')
        letter = p[4];
    else if (p[1] == u':')
        letter = p[0];
    if (!letter)
        return BString();
    const char16_t root[] = {letter, u':', u'\\', 0};
    return BString(root);
}

bool BFile::IsDevicePath()
{
    return platform::IsDevicePath(View(m_path));
}

bool BFile::QueryFileSize(uint64_t& size)
{
    return m_open && m_handle && m_handle->FileSize(size);
}

bool BFile::QueryDiskLength(uint64_t& size)
{
    return m_open && m_handle && m_handle->DiskLength(size);
}

void BFile::RefreshName()
{
    // The later of the two separators wins: "C:\dir/a.txt" gives "a.txt". With no separator, or
    // one at the very end as in "C:\dir\", the whole path is the name.
    const int slash = std::max(m_path.LastIndexOf(u'\\'), m_path.LastIndexOf(u'/'));
    if (slash < 0 || uint32_t(slash) + 1 >= m_path.Length())
        m_name = m_path;
    else
        m_name = m_path.Mid(unsigned(slash + 1), unsigned(-1));
}

bool BFile::Open(BFileAccessMode mode, BDeviceType)
{
    // An open file is returned as is, so a file first opened read-only stays so whatever mode is
    // asked now; the type argument is not used.
    if (m_open)
        return true;
    if (m_remote) {
        int handle = -1;
        // m_open is set before GetDeviceSize, whose OpenLazily would otherwise call Open again.
        m_open = m_remote->BCOpen(Utf8Path().c_str(), handle);
        m_remoteHandle = handle;
        if (m_open) {
            m_position = 0;
            m_size = GetDeviceSize();
        }
        return m_open;
    }
    m_mode = mode;
    std::unique_ptr<platform::RawFile> handle;
    if (platform::IsDevicePath(View(m_path))) {
        // Sources are only ever read: a device never opens for writing.
        if (mode != BFAM_ReadWrite)
            handle = platform::storage()->OpenDevice(View(m_path));
    } else {
        handle = platform::RawFile::OpenFile(Utf8Path(), mode == BFAM_ReadWrite, mode == BFAM_Read);
    }
    if (!handle) {
        m_open = false;
        return false;
    }
    m_handle = std::move(handle);
    m_open = true;
    m_position = 0;
    uint64_t size = 0;
    if (m_handle->FileSize(size))
        m_size = size;
    return true;
}

uint32_t BFile::Read(char* buffer, uint32_t length)
{
    BCLockGuard guard(m_lock);
    if (!buffer || length == 0 || !OpenLazily(BFAM_Read))
        return 0;
    if (m_remote) {
        const int n = m_remote->BCRead(m_remoteHandle, buffer, RemoteLength(length));
        if (n <= 0)
            return 0;
        // The remote position is only tracked here, by adding what came back: 4096 bytes read at
        // 8192 leave m_position at 12288.
        m_position += uint32_t(n);
        return uint32_t(n);
    }
    const int64_t n = m_handle->Read(buffer, length);
    if (n <= 0)
        return 0;
    m_position = m_handle->Tell();
    return uint32_t(n);
}

uint32_t BFile::Read(char* buffer, uint32_t length, uint64_t offset)
{
    BCLockGuard guard(m_lock);
    // A remote read at an offset goes through BCReadEx and leaves m_position as it was; a local
    // one seeks and then reads, so the position ends at offset plus the bytes read.
    if (m_remote) {
        if (!buffer || length == 0 || !OpenLazily(BFAM_Read))
            return 0;
        const int n = m_remote->BCReadEx(m_remoteHandle, buffer, RemoteLength(length), int64_t(offset));
        return n > 0 ? uint32_t(n) : 0;
    }
    Seek(offset);
    return Read(buffer, length);
}

void BFile::LoadLines()
{
    if (m_remote)
        return;
    const uint64_t size = Size();
    // Above 0x7FFFFFFF bytes nothing is loaded; below it the size fits both the uint32_t read
    // length and the int line lengths.
    if (size == 0 || size > 0x7FFFFFFF)
        return;
    std::vector<char> bytes(size_t(size) + 2, 0);
    const uint32_t n = Read(bytes.data(), uint32_t(size), 0);
    if (n == 0)
        return;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    // UTF-16LE with its byte-order mark: units are built low byte first and an odd last byte is
    // dropped, so 7 bytes read give (7-2)/2 = 2 units.
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        std::u16string text((n - 2) / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char16_t(b[2 + 2 * i] | (b[3 + 2 * i] << 8));
        SplitLines(text.data(), text.size(), m_lines,
                   [](const char16_t* line, size_t count) { return BString(line, int(count)); });
        return;
    }
    // A UTF-8 byte-order mark (EF BB BF) is skipped; without either mark the bytes are split as
    // they are.
    size_t skip = n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    // Each narrow line is converted on its own: UTF-8 first, else the ANSI code page.
    SplitLines(bytes.data() + skip, n - skip, m_lines,
               [](const char* line, size_t count) { return BString(line, int(count)); });
}

BString BFile::ReadLine()
{
    BCLockGuard guard(m_lock);
    // An empty list means not loaded yet, so a file that yields no lines, or a remote one, is
    // tried again on every call.
    if (m_lines.Count() == 0)
        LoadLines();
    BString line;
    if (m_currentLine < m_lines.Count())
        line = m_lines.GetAt(m_currentLine);
    ++m_currentLine;
    return line;
}

bool BFile::SetLine(uint32_t index)
{
    BCLockGuard guard(m_lock);
    // Any index is taken; one past the last line makes ReadLine return an empty string and AtEnd
    // true once lines are loaded.
    m_currentLine = index;
    return true;
}

uint32_t BFile::Write(char* buffer, uint32_t length)
{
    BCLockGuard guard(m_lock);
    // Remote files are never written. A file already open read-only is not reopened here, so the
    // write goes to whatever handle was opened first.
    if (!buffer || length == 0 || m_remote || !OpenLazily(BFAM_ReadWrite))
        return 0;
    const int64_t n = m_handle->Write(buffer, length);
    if (n <= 0)
        return 0;
    m_position = m_handle->Tell();
    // Writing past the cached length grows it: 100 bytes at offset 4000 of a 4050-byte file make
    // m_size 4100.
    if (m_position > m_size)
        m_size = m_position;
    return uint32_t(n);
}

uint32_t BFile::Write(char* buffer, uint32_t length, uint64_t offset)
{
    BCLockGuard guard(m_lock);
    // Opened for writing before the position is set, so that a lazy open
    // neither lands read-only nor resets the position to 0.
    if (m_remote || !OpenLazily(BFAM_ReadWrite))
        return 0;
    Seek(offset);
    return Write(buffer, length);
}

bool BFile::AtEnd()
{
    BCLockGuard guard(m_lock);
    if (m_lines.Count() > 0)
        return m_currentLine >= m_lines.Count();
    if (m_remote)
        return false;
    return Tell() >= Size();
}

void BFile::Seek(uint64_t offset)
{
    BCLockGuard guard(m_lock);
    if (!OpenLazily(BFAM_Read))
        return;
    if (m_remote) {
        // The remote position changes only when the client confirms the seek; the local one is set
        // whatever the handle did.
        if (m_remote->BCSeek(m_remoteHandle, int64_t(offset)))
            m_position = offset;
        return;
    }
    m_handle->Seek(offset);
    m_position = offset;
}

// Tell and Size do not take m_lock; they refresh the cache from the handle on each call.
uint64_t BFile::Tell()
{
    if (!OpenLazily(BFAM_Read))
        return 0;
    if (m_remote) {
        m_position = m_remote->BCTell(m_remoteHandle);
        return m_position;
    }
    m_position = m_handle->Tell();
    return m_position;
}

uint64_t BFile::Size()
{
    if (!OpenLazily(BFAM_Read))
        return 0;
    uint64_t size = 0;
    if (m_remote) {
        if ((size = m_remote->BCSize(m_remoteHandle, OP_DeviceSize)) != 0)
            m_size = size;
    } else if (m_handle->FileSize(size)) {
        m_size = size;
    }
    return m_size;
}

bool BFile::Close()
{
    if (m_remote) {
        if (m_remoteHandle >= 0)
            m_remote->BCClose(m_remoteHandle);
        // Every close drops the handle and resets the cache, so the next call reopens the file
        // lazily in its own mode.
        m_remoteHandle = -1;
    } else if (m_handle) {
        if (m_mode == BFAM_ReadWrite)
            m_handle->Flush();
        m_handle.reset();
    }
    m_open = false;
    m_position = 0;
    m_size = 0;
    return true;
}

bool BFile::IsOpen()
{
    return m_open;
}

bool BFile::Resize(uint64_t size)
{
    // After truncating or extending, the position is put at the new end: Resize(0) leaves both
    // position and size at 0.
    if (m_remote || !OpenLazily(BFAM_ReadWrite) || !m_handle->Truncate(size))
        return false;
    m_handle->Seek(size);
    m_position = size;
    m_size = size;
    return true;
}

bool BFile::Delete()
{
    if (m_remote)
        return false;
    if (m_open)
        Close();
    if (platform::IsDevicePath(View(m_path)))
        return false;
    return platform::RawFile::Remove(Utf8Path());
}

const char16_t* BFile::Path()
{
    return m_path.Buffer();
}

const char16_t* BFile::Name()
{
    if (m_name.IsEmpty())
        RefreshName();
    return m_name.Buffer();
}

BString BFile::ExName()
{
    const BString name(Name());
    const int dot = name.LastIndexOf(u'.');
    return dot < 0 ? BString() : name.Mid(unsigned(dot), unsigned(-1));
}

BString BFile::ShowName()
{
    const BString name(Name());
    const int dot = name.LastIndexOf(u'.');
    // A dot at index 0, as in ".profile", keeps the whole name; "a.b.txt" gives "a.b".
    return dot <= 0 ? name : name.Left(unsigned(dot));
}

IBFile* BFile::CreateObj()
{
    return new BFile(*this);
}

bool BFile::IsFilterDevice()
{
    if (!OpenLazily(BFAM_Read))
        return true;
    m_size = GetDeviceSize();
    return m_size == 0;
}

bool BFile::IsMobileDevice()
{
    if (m_remote)
        return m_remote->BCIsCDRom(Utf8Path().c_str());
    const BString root = GetRootPath();
    if (root.IsEmpty())
        return false;
    const platform::DriveKind kind = platform::storage()->GetDriveKind(View(root));
    return kind == platform::DriveKind::Removable || kind == platform::DriveKind::Optical;
}

uint64_t BFile::GetDeviceSize()
{
    if (!OpenLazily(BFAM_Read))
        return 0;
    if (m_remote)
        return m_remote->BCSize(m_remoteHandle, OP_DeviceSize);
    uint64_t size = 0;
    if (!m_handle)
        return 0;
    // The disk length is asked first and the file size only when that fails, so a raw device and
    // an image file both report a size.
    if (m_handle->DiskLength(size) || m_handle->FileSize(size))
        return size;
    return 0;
}

uint32_t BFile::GetDeviceSectorSize()
{
    if (!OpenLazily(BFAM_Read))
        return kDefaultSectorSize;
    uint64_t size = 0;
    if (m_remote) {
        size = m_remote->BCSize(m_remoteHandle, OP_SectorSize);
    } else {
        uint32_t bytes = 0;
        if (m_handle->SectorSize(bytes))
            size = bytes;
    }
    // 0 means unknown, and so does a value over 32 bits; both give 512.
    return size == 0 || size > UINT32_MAX ? kDefaultSectorSize : uint32_t(size);
}

uint64_t BFile::GetVolumeSize()
{
    if (m_remote)
        return OpenLazily(BFAM_Read) ? m_remote->BCSize(m_remoteHandle, OP_VolumeSize) : 0;
    const BString root = GetRootPath();
    platform::DiskSpace space;
    if (!root.IsEmpty() && platform::storage()->GetDiskSpace(View(root), space))
        return space.totalBytes;
    return GetDeviceSize();
}

void BFile::Release()
{
    delete this;
}
