/*
 * Implements the UTF-16 string: each instance owns a malloc'd, NUL-terminated unit buffer and a
 * UTF-8 copy made on demand by ToStr. Every change builds a fresh buffer and frees the old one
 * only after copying, so a string can be fed from its own units. Text ends at the first NUL unit,
 * which keeps Length and the terminator in agreement and lets the comparison loops stop on the
 * terminator. Narrow input is tried as UTF-8, then as the ANSI code page, then as plain byte
 * widening.
 */
#include "BCString.h"

#include "platform/TextCodec.h"

#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <string>

namespace {

// A NUL before count ends the text: count 5 over "ab", NUL, "cd" gives 2.
size_t UnitsUpToNul(const char16_t* text, size_t count)
{
    size_t n = 0;
    while (n < count && text[n])
        ++n;
    return n;
}

char16_t* AllocUnits(size_t count)
{
    // Allocates one unit beyond count for the terminator. Failure throws instead of returning
    // null, so every constructor leaves m_buffer set.
    auto* p = static_cast<char16_t*>(std::malloc((count + 1) * sizeof(char16_t)));
    if (!p)
        throw std::bad_alloc();
    return p;
}

char16_t* EmptyBuffer()
{
    char16_t* p = AllocUnits(0);
    p[0] = 0;
    return p;
}

// The C library's wide case mapping, applied to one UTF-16 unit.
char16_t UpperUnit(char16_t c)
{
    // A mapping that lands above 0xFFFF keeps the original unit; surrogate halves are mapped one
    // at a time.
    wint_t u = std::towupper(wint_t(c));
    return u <= 0xFFFF ? char16_t(u) : c;
}

char16_t LowerUnit(char16_t c)
{
    wint_t u = std::towlower(wint_t(c));
    return u <= 0xFFFF ? char16_t(u) : c;
}

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

BString::BString() : m_buffer(EmptyBuffer()), m_narrow(nullptr), m_length(0) {}

BString::BString(const char16_t* text, int count) : m_buffer(nullptr), m_narrow(nullptr), m_length(0)
{
    if (!text) {
        Assign(u"", 0);
        return;
    }
    size_t n = 0;
    if (count < 0) {
        while (text[n])
            ++n;
    } else {
        n = size_t(count);
    }
    Assign(text, n);
}

BString::BString(const char* text, int count) : m_buffer(nullptr), m_narrow(nullptr), m_length(0)
{
    if (!text) {
        Assign(u"", 0);
        return;
    }
    AssignNarrow(text, count < 0 ? std::strlen(text) : size_t(count));
}

BString::BString(const BString& other) : m_buffer(nullptr), m_narrow(nullptr), m_length(0)
{
    Assign(other.m_buffer, other.m_length);
}

BString::BString(const BString* other) : m_buffer(nullptr), m_narrow(nullptr), m_length(0)
{
    if (other)
        Assign(other->m_buffer, other->m_length);
    else
        Assign(u"", 0);
}

BString::~BString()
{
    std::free(m_buffer);
    FreeNarrow();
}

BString& BString::operator=(const BString& other)
{
    if (this != &other) {
        FreeNarrow();
        Assign(other.m_buffer, other.m_length);
    }
    return *this;
}

void BString::Assign(const char16_t* text, size_t count)
{
    // Measure first: the source may be this string's own buffer.
    size_t n = UnitsUpToNul(text, count);
    char16_t* buffer = AllocUnits(n);
    std::memcpy(buffer, text, n * sizeof(char16_t));
    buffer[n] = 0;
    std::free(m_buffer);
    m_buffer = buffer;
    m_length = uint32_t(n);
}

void BString::AssignNarrow(const char* text, size_t count)
{
    if (count == 0) {
        Assign(u"", 0);
        return;
    }
    std::u16string wide = platform::Utf8ToUtf16(text, count);
    // An empty UTF-8 result leads to the ANSI conversion, then to widening each byte: 0xE9 becomes
    // -23 and so unit 0xFFE9.
    if (wide.empty())
        wide = platform::AnsiToUtf16(text, count);
    if (wide.empty()) {
        // Each byte widened as a signed char, as the last resort.
        for (size_t i = 0; i < count; ++i)
            wide.push_back(char16_t(int16_t(int8_t(text[i]))));
    }
    Assign(wide.data(), wide.size());
}

void BString::FreeNarrow()
{
    std::free(m_narrow);
    m_narrow = nullptr;
}

const char* BString::ToStr()
{
    FreeNarrow();
    std::string utf8 = platform::Utf16ToUtf8(m_buffer, m_length);
    m_narrow = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (!m_narrow)
        throw std::bad_alloc();
    std::memcpy(m_narrow, utf8.c_str(), utf8.size() + 1);
    return m_narrow;
}

BString& BString::operator+=(const BString& other)
{
    // Both parts are copied before the old buffer is freed, so s += s doubles s.
    size_t total = size_t(m_length) + other.m_length;
    char16_t* buffer = AllocUnits(total);
    std::memcpy(buffer, m_buffer, m_length * sizeof(char16_t));
    std::memcpy(buffer + m_length, other.m_buffer, other.m_length * sizeof(char16_t));
    buffer[total] = 0;
    std::free(m_buffer);
    m_buffer = buffer;
    m_length = uint32_t(total);
    return *this;
}

BString BString::operator+(const BString& other) const
{
    BString result(*this);
    result += other;
    return result;
}

void BString::Append(char16_t c)
{
    // A NUL unit would be dropped by Assign anyway; returning early skips the allocation.
    if (c == 0)
        return;
    char16_t unit[2] = {c, 0};
    *this += BString(unit, 1);
}

int BString::Cmp(const BString& other) const
{
    // Never reads past a terminator: the shorter string's terminator differs from the other's
    // unit, or both end together. With this "ab" and other "ac", 'c' minus 'b' gives 1.
    for (uint32_t i = 0;; ++i) {
        char16_t a = other.m_buffer[i], b = m_buffer[i];
        if (a != b)
            return Sign(int(a) - int(b));
        if (a == 0)
            return 0;
    }
}

int BString::ICmp(const BString& other) const
{
    for (uint32_t i = 0;; ++i) {
        char16_t a = LowerUnit(other.m_buffer[i]), b = LowerUnit(m_buffer[i]);
        if (a != b)
            return Sign(int(a) - int(b));
        if (a == 0)
            return 0;
    }
}

int BString::IndexOf(char16_t c) const
{
    for (uint32_t i = 0; i < m_length; ++i)
        if (m_buffer[i] == c)
            return int(i);
    return -1;
}

int BString::LastIndexOf(char16_t c) const
{
    for (uint32_t i = m_length; i > 0; --i)
        if (m_buffer[i - 1] == c)
            return int(i - 1);
    return -1;
}

int BString::IndexOf(const BString& part) const
{
    // An empty part counts as not found rather than as a match at 0.
    if (m_length == 0 || part.m_length == 0 || part.m_length > m_length)
        return -1;
    for (uint32_t i = 0; i + part.m_length <= m_length; ++i)
        if (std::memcmp(m_buffer + i, part.m_buffer, part.m_length * sizeof(char16_t)) == 0)
            return int(i);
    return -1;
}

int BString::Count(char16_t c) const
{
    int n = 0;
    for (uint32_t i = 0; i < m_length; ++i)
        n += m_buffer[i] == c;
    return n;
}

BString BString::Left(unsigned n) const
{
    return BString(m_buffer, int(n < m_length ? n : m_length));
}

BString BString::Right(unsigned n) const
{
    unsigned take = n < m_length ? n : m_length;
    return BString(m_buffer + (m_length - take), int(take));
}

BString BString::Mid(unsigned start, unsigned n) const
{
    if (start >= m_length)
        return BString();
    // The sum is taken in 64 bits so that a large n cannot wrap. Start 2 with n 0xFFFFFFF0 on five
    // units clamps end to 5 and returns 3 units.
    uint64_t end = uint64_t(start) + n;
    if (n == unsigned(-1) || end > m_length)
        end = m_length;
    return BString(m_buffer + start, int(end - start));
}

BString BString::GetExName() const
{
    int dot = LastIndexOf(u'.');
    // No dot, or a dot at position 0 as in ".profile", gives empty. Otherwise the dot is kept:
    // "a.txt" gives ".txt".
    if (dot <= 0)
        return BString();
    return Mid(unsigned(dot), unsigned(-1));
}

BString BString::Number(unsigned value, unsigned radix)
{
    if (radix < 2 || radix > 36)
        return BString();
    char16_t digits[33];
    int n = 0;
    // Digits come out least significant first and are reversed below. 255 in radix 16 gives "ff",
    // while 0xFFFFFFFF in radix 2 needs 32 digits and so gives empty.
    do {
        unsigned d = value % radix;
        digits[n++] = char16_t(d < 10 ? u'0' + d : u'a' + (d - 10));
        value /= radix;
    } while (value);
    // Texts of more than 19 digits did not fit the conversion buffer.
    if (n > 19)
        return BString();
    char16_t text[33];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    return BString(text, n);
}

BString& BString::sprintf(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // Output past 4095 bytes is cut off; the result is then read with the same fallbacks as the
    // narrow constructor.
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = 0;
    FreeNarrow();
    AssignNarrow(buffer, std::strlen(buffer));
    return *this;
}

uint32_t BString::ToUInt(unsigned base) const
{
    // A 32-bit unsigned long parse: blanks, an optional sign, a 0x prefix for
    // base 16 or 0, and on overflow the largest value.
    const char16_t* p = m_buffer;
    if (!p)
        return 0;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    // Non-digits map to 99, above any base, which ends the digit loop.
    auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'z')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'Z')
            return c - u'A' + 10;
        return 99;
    };
    if (base != 0 && (base < 2 || base > 36))
        return 0;
    // The prefix is taken only when a hex digit follows. So "0x" alone reads as octal 0 in base 0,
    // and as 0 in base 16.
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digit(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; digit(*p) < int(base); ++p) {
        value = value * base + unsigned(digit(*p));
        // Clamping at each step keeps value * base + digit within 64 bits; "4294967296" overflows
        // and returns 0xFFFFFFFF.
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    if (overflow)
        return UINT32_MAX;
    // A minus sign wraps the value: "-5" gives 4294967291.
    return negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
}

uint64_t BString::ToULonglong(uint64_t base) const
{
    // No blanks, sign or prefix are accepted; the first unit that is not a digit below base ends
    // the number, so "12z" in base 10 gives 12.
    uint64_t value = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        char16_t c = m_buffer[i];
        uint64_t d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'z')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'Z')
            d = c - u'A' + 10;
        else
            break;
        if (d >= base)
            break;
        value = value * base + d;
    }
    return value;
}

void BString::Touppercase()
{
    for (uint32_t i = 0; i < m_length; ++i)
        m_buffer[i] = UpperUnit(m_buffer[i]);
}

bool BString::IinStr(const char16_t* text, const char16_t* part)
{
    // Null text or part becomes empty. An empty part always matches, and both sides are uppercased
    // before the search.
    BString haystack(text), needle(part);
    if (needle.IsEmpty())
        return true;
    haystack.Touppercase();
    needle.Touppercase();
    return haystack.IndexOf(needle) >= 0;
}

BList<BString*>* BString::split(const char16_t* separator) const
{
    auto* list = new BList<BString*>();
    if (!separator)
        return list;
    BString sep(separator);
    BString rest(*this);
    // Splitting "a,b," on "," gives "a" and "b" with no trailing empty entry, and ",a" gives an
    // empty entry, then "a". An empty string or an empty separator gives one entry holding the
    // whole text.
    do {
        int at = rest.IndexOf(sep);
        if (at < 0) {
            list->Add(new BString(rest));
            break;
        }
        list->Add(new BString(rest.Left(unsigned(at))));
        rest = rest.Mid(unsigned(at) + sep.Length(), unsigned(-1));
    } while (!rest.IsEmpty());
    return list;
}
