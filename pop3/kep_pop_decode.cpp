// TKepPOP's attachment decoders: base64 and uuencode, each reporting its
// progress through the decode events and writing through a temporary file.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/text_util.h"
#include "pop3/attachment_sink.h"
#include "pop3/kep_pop.h"

namespace moltbell {

namespace {

constexpr unsigned char kPad = 64;
constexpr unsigned char kNotBase64 = 0xFF;
// A full uuencoded line carries 45 bytes in 60 characters after its length
// character; no line carries more.
constexpr size_t kUUFullBytes = 45;
constexpr size_t kUUFullChars = 60;

// Part x 100 / Whole, to the nearest integer with halves to even.
uint16_t RoundedPercent(size_t Part, size_t Whole) {
    size_t scaled = Part * 100;
    size_t quotient = scaled / Whole;
    size_t twiceRest = (scaled % Whole) * 2;
    if (twiceRest > Whole || (twiceRest == Whole && quotient % 2 == 1)) ++quotient;
    return static_cast<uint16_t>(quotient);
}

unsigned char Base64Value(unsigned char C) {
    if (C >= 'A' && C <= 'Z') return static_cast<unsigned char>(C - 'A');
    if (C >= 'a' && C <= 'z') return static_cast<unsigned char>(C - 'a' + 26);
    if (C >= '0' && C <= '9') return static_cast<unsigned char>(C - '0' + 52);
    if (C == '+') return 62;
    if (C == '/') return 63;
    if (C == '=') return kPad;
    return kNotBase64;
}

// One group of four base64 values; "=" in a place ends the group's bytes there.
std::string DecodeBase64Group(const unsigned char (&Slot)[4]) {
    size_t count = 3;
    if (Slot[0] == kPad || Slot[1] == kPad)
        count = 0;
    else if (Slot[2] == kPad)
        count = 1;
    else if (Slot[3] == kPad)
        count = 2;
    unsigned v[4];
    for (int i = 0; i < 4; ++i) v[i] = Slot[i] == kPad ? 0 : Slot[i];
    const char bytes[3] = {static_cast<char>(((v[0] << 2) | (v[1] >> 4)) & 0xFF),
                           static_cast<char>(((v[1] & 0x0F) << 4 | (v[2] >> 2)) & 0xFF),
                           static_cast<char>(((v[2] & 0x03) << 6 | v[3]) & 0xFF)};
    return std::string(bytes, count);
}

bool IsUUEnd(const std::string& Line) { return Line == "end" || Line == "`"; }

// The frame both decoders share: the start event, the temporary file, the
// progress after every step, and the closing steps that run however the
// decode ends.
class DecodeRun {
public:
    DecodeRun(TKepPOP& Pop, const TAttachedFile& Item) : pop_(Pop), lines_(Item.EncodedLines.size()) {
        if (pop_.OnDecodeStart) pop_.OnDecodeStart(&pop_, Item.FileName, static_cast<int>(lines_));
        threshold_ = pop_.DecodeProgressStep;
        sink_.emplace();  // a failure here reaches the caller without OnDecodeEnd
    }

    void Append(std::string_view Bytes) { sink_->Append(Bytes); }

    // After a step on line LineNo (counted from 1).
    void Progress(size_t LineNo) {
        pop_.DecodePercent = RoundedPercent(LineNo, lines_);
        if (pop_.DecodePercent >= threshold_) {
            if (pop_.OnDecodeProgress) pop_.OnDecodeProgress(&pop_, pop_.DecodePercent);
            threshold_ += pop_.DecodeProgressStep;
        }
        if (pop_.ProcessMessages) pop_.ProcessMessages();
    }

    std::string Result() { return sink_->ReadAll(); }

    void Close() {
        sink_.reset();
        if (pop_.DecodePercent < 100 && pop_.OnDecodeProgress) pop_.OnDecodeProgress(&pop_, 100);
        if (pop_.OnDecodeEnd) pop_.OnDecodeEnd(&pop_);
    }

private:
    TKepPOP& pop_;
    size_t lines_;
    uint32_t threshold_ = 0;
    std::optional<AttachmentSink> sink_;
};

template <class Body>
void RunDecode(TKepPOP& Pop, TAttachedFile& Item, Body&& Decode) {
    DecodeRun run(Pop, Item);
    try {
        Decode(run);
        Item.Data = run.Result();
    } catch (...) {
        run.Close();
        throw;
    }
    run.Close();
}

// One data line: its length character, then four characters for every three
// bytes. Every character read is checked; the bytes written never exceed the
// line's own count nor the 45 a line can carry, and characters a line lacks
// (trailing blanks some mailers strip) count as zero.
std::string DecodeUULine(const TKepPOP& Pop, std::string_view Line) {
    if (Line.empty()) return {};
    const size_t count = std::min<size_t>(Pop.UUCharValue(Line[0]), kUUFullBytes);
    std::string_view chars = Line.substr(1);
    if (count == kUUFullBytes) chars = chars.substr(0, kUUFullChars);
    std::string bytes(count, '\0');
    size_t written = 0;
    uint32_t bits = 0;
    int held = 0;
    for (char c : chars) {
        bits = (bits << 6) | Pop.UUCharValue(c);
        held += 6;
        if (held < 8) continue;
        held -= 8;
        if (written < count) bytes[written++] = static_cast<char>((bits >> held) & 0xFF);
        bits &= (1u << held) - 1;
    }
    return bytes;
}

}  // namespace

void TKepPOP::DecodeBase64Attachment(TAttachedFile& Item) {
    RunDecode(*this, Item, [&Item](DecodeRun& run) {
        unsigned char slot[4];
        size_t filled = 0;
        const auto& lines = Item.EncodedLines;
        for (size_t i = 0; i < lines.size(); ++i) {
            for (char c : lines[i]) {
                unsigned char value = Base64Value(static_cast<unsigned char>(c));
                // RFC 2045, 6.8: characters outside the alphabet are ignored.
                if (value == kNotBase64) continue;
                slot[filled++] = value;
                if (filled < 4) continue;
                filled = 0;
                run.Append(DecodeBase64Group(slot));
                run.Progress(i + 1);
            }
        }
    });
}

uint8_t TKepPOP::UUCharValue(char C) const {
    unsigned char c = static_cast<unsigned char>(C);
    if (c == ' ' || c == '`') return 0;
    if (c >= 0x21 && c <= 0x5F) return static_cast<uint8_t>(c - 0x20);
    throw EKepPOPError(ErrorInFormatOfMsg);
}

void TKepPOP::DecodeUUAttachment(TAttachedFile& Item) {
    RunDecode(*this, Item, [this, &Item](DecodeRun& run) {
        const auto& lines = Item.EncodedLines;
        // Line 0 is the begin line. A block may end without "end" or "`".
        for (size_t i = 1; i < lines.size() && !IsUUEnd(lines[i]); ++i) {
            run.Append(DecodeUULine(*this, lines[i]));
            run.Progress(i);
        }
    });
}

bool TKepPOP::FindUUBegin(const TStringList& Lines, size_t& Index, std::string& FileName, size_t From) const {
    for (size_t i = From; i < Lines.size(); ++i) {
        const std::string& line = Lines[i];
        // "begin", a blank, a three-digit mode, a blank and at least one
        // character of the file name.
        if (line.size() <= 10 || LowerCase(line.substr(0, 5)) != "begin") continue;
        int32_t mode = StrToIntDef(std::string_view(line).substr(6, 3), 0);
        if (mode < 1 || mode > 776) continue;
        Index = i;
        FileName = line.substr(10, 64);
        return true;
    }
    return false;
}

}  // namespace moltbell
