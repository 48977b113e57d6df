/*
 * Turns RTF bytes into plain text in one forward pass of Extractor. Plain bytes collect in a
 * pending run under the current group state, and each brace, control word or end of input flushes
 * that run through the code-page decoder into the output. Group state is saved on '{' and restored
 * on '}', so a destination skipped inside a group stops being skipped once that group closes.
 * Font-table words fill a font-to-code-page map that later text in that font is decoded with.
 * Input is cut at kMaxInput bytes and output at kMaxOutput characters, and braces nested deeper
 * than kMaxDepth are not saved.
 */
#include "RtfText.h"

#include "TextContent.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

namespace recovery {

namespace {

// run() stops at whichever of the input or output caps it reaches first.
constexpr qsizetype kMaxInput = 2097152;
constexpr qsizetype kMaxOutput = 100000;
constexpr size_t kMaxDepth = 512;

struct GroupState {
    bool skip = false;
    bool inFontTable = false;
    int ucSkip = 1;
    int font = -1;
    unsigned codePage = 1252;
};

// Maps an \fcharset value to a Windows code page; 0 and 1 keep the document's page, so under
// \ansicpg1251 a font of charset 0 decodes in 1251.
unsigned charsetCodePage(int charset, unsigned documentPage)
{
    switch (charset) {
    case 0:
    case 1: return documentPage;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;  // the system's ANSI code page
    }
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for a non-hex digit, so a \' escape with a bad digit emits nothing.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Extractor {
public:
    // Reads the bytes in place through a raw pointer, so the QByteArray must outlive the
    // Extractor; only the first kMaxInput bytes are looked at.
    explicit Extractor(const QByteArray& bytes) : data_(bytes.constData()), end_(std::min(bytes.size(), kMaxInput)) {}

    QString run(bool* invalid)
    {
        qsizetype i = 0;
        while (i < end_ && output_.size() < kMaxOutput) {
            const char c = data_[i];
            if (c == '{') {
                flush();
                if (saved_.size() < kMaxDepth)
                    saved_.push_back(state_);
                ++i;
            } else if (c == '}') {
                flush();
                if (!saved_.empty()) {
                    state_ = saved_.back();
                    saved_.pop_back();
                }
                ++i;
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else if (c != '\\') {
                produce(c);
                ++i;
            } else if (i + 1 >= end_) {
                ++i;  // a backslash at the very end
            } else {
                i = escape(i);
            }
        }
        flush();
        if (invalid)
            *invalid = invalid_;
        return output_.left(kMaxOutput);
    }

private:
    void produce(char byte)
    {
        if (pendingSkip_ > 0)
            --pendingSkip_;
        else if (!state_.skip)
            pending_.append(byte);
    }

    bool full() const { return output_.size() >= kMaxOutput; }

    // Uses the font's page when the font table gave one, else the group's page; a run that fails
    // to decode adds a single U+FFFD and marks the document invalid.
    void flush()
    {
        if (pending_.isEmpty())
            return;
        const auto mapped = fontPages_.find(state_.font);
        const unsigned codePage = mapped != fontPages_.end() ? mapped->second : state_.codePage;
        bool bad = false;
        const QString text = decodeCodePage(pending_, codePage, &bad, &decoder_);
        if (bad) {
            invalid_ = true;
            output_ += QChar(0xFFFD);
        } else {
            // Keeps only as much decoded text as still fits under kMaxOutput.
            output_ += text.left(std::max<qsizetype>(0, kMaxOutput - output_.size()));
        }
        pending_.clear();
    }

    // The backslash at `i` and what follows it; gives the next position.
    qsizetype escape(qsizetype i)
    {
        const char next = data_[i + 1];
        if (next == '\\' || next == '{' || next == '}') {
            produce(next);
            return i + 2;
        }
        if (next == '~') {
            produce(' ');
            return i + 2;
        }
        // \'xy gives one raw byte that is decoded later with its run; four positions are consumed
        // even when a digit is bad or the output is full.
        if (next == '\'' && i + 3 < end_) {
            const int high = hexValue(data_[i + 2]);
            const int low = hexValue(data_[i + 3]);
            if (high >= 0 && low >= 0 && !full())
                produce(char(high * 16 + low));
            return i + 4;
        }
        // \* marks an optional destination whose whole group is skipped; the flush keeps text that
        // was already pending.
        if (next == '*') {
            flush();
            state_.skip = true;
            return i + 2;
        }
        // Anything else, including a backslash before some other symbol, is read as a control
        // word.
        return controlWord(i);
    }

    // Parses \name, an optional signed number and one delimiting space, applies the words it
    // knows, and returns the position after all of them.
    qsizetype controlWord(qsizetype i)
    {
        flush();
        qsizetype k = i + 1;
        while (k < end_ && isLetter(data_[k]))
            ++k;
        const QByteArray name(data_ + i + 1, k - i - 1);

        // An optional minus and a run of digits; valid only when it fits an
        // int, however long the run.
        const bool negative = k < end_ && data_[k] == '-';
        if (negative)
            ++k;
        const qsizetype digits = k;
        qint64 magnitude = 0;
        while (k < end_ && isDigit(data_[k])) {
            // Saturating at 2^40 keeps a long digit run from overflowing qint64, while the value
            // still falls outside int and is rejected below.
            magnitude = std::min<qint64>(magnitude * 10 + (data_[k] - '0'), qint64(1) << 40);
            ++k;
        }
        const qint64 value = negative ? -magnitude : magnitude;
        // At least one digit is needed: \f alone has no parameter and sets nothing.
        const bool valid = k > digits && value >= INT_MIN && value <= INT_MAX;
        const int parameter = valid ? int(value) : 0;
        if (k < end_ && data_[k] == ' ')
            ++k;
        // A control symbol such as \_ has no letters; moving at least two positions consumes it,
        // so the loop always advances.
        if (name.isEmpty())
            k = std::max(k, i + 2);

        static const char* const destinations[] = {"fonttbl", "colortbl", "stylesheet", "info",
                                                   "pict",    "object",   "fldinst",    "datastore"};
        // Entering one of these destinations hides everything until its group closes.
        if (std::any_of(std::begin(destinations), std::end(destinations),
                        [&](const char* d) { return name == d; }))
            state_.skip = true;
        if (name == "fonttbl")
            state_.inFontTable = true;
        if (name == "ansicpg" && valid && parameter > 0)
            state_.codePage = unsigned(parameter);
        if ((name == "f" || name == "deff") && valid)
            state_.font = parameter;
        // Records the page for the font last chosen by \f, so {\f1\fcharset204 ...} maps font 1 to
        // 1251.
        if (state_.inFontTable) {
            if (name == "cpg" && valid && parameter > 0)
                fontPages_[state_.font] = unsigned(parameter);
            if (name == "fcharset" && valid)
                fontPages_[state_.font] = charsetCodePage(parameter, state_.codePage);
        }
        // \binN is followed by N raw bytes, which are passed over unread and clamped to the input
        // end.
        if (name == "bin" && valid && parameter > 0)
            k += std::min<qint64>(parameter, end_ - k);
        if (name == "uc" && valid)
            state_.ucSkip = std::clamp(parameter, 0, 16);
        if (name == "u" && valid) {
            if (!state_.skip)
                output_ += QChar(char16_t(quint16(parameter)));  // negative values wrap, as RTF has them
            pendingSkip_ = state_.ucSkip;
        }
        // Once the output is full, marks stop producing text, but the state words above still
        // apply.
        if (!full()) {
            if (name == "par" || name == "line" || name == "row")
                produce('\n');
            else if (name == "tab" || name == "cell")
                produce('\t');
        }
        return k;
    }

    const char* data_;
    const qsizetype end_;
    GroupState state_;
    std::vector<GroupState> saved_;
    std::map<int, unsigned> fontPages_;
    QByteArray pending_;
    int pendingSkip_ = 0;
    QString output_;
    bool invalid_ = false;
    platform::CodePageDecoder decoder_;  // one iconv descriptor per page for the whole document
};

} // namespace

QString rtfText(const QByteArray& bytes, bool* invalid)
{
    if (invalid)
        *invalid = false;
    return Extractor(bytes).run(invalid);
}

} // namespace recovery
