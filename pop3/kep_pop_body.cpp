// TKepPOP's body parser: turns the lines of a whole message into the body
// text and the attachments of a TKepMsg (RFC 2045, 2046; uuencoded blocks in
// plain text as well).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/content_type.h"
#include "mime/header_decode.h"
#include "mime/multipart.h"
#include "mime/part_info.h"
#include "text/text_util.h"
#include "mime/transfer_decode.h"
#include "pop3/kep_pop.h"

namespace moltbell {

namespace {

// Embedded messages nested deeper than this are kept as text: a message
// built to nest without end must not exhaust the stack.
constexpr int kMaxEmbedding = 64;

// Characters no file name may hold on the systems mail is saved to.
constexpr std::string_view kBadNameChars = "\\/:*?\"<>|";

bool Contains(std::string_view Text, std::string_view Word) { return Text.find(Word) != Text.npos; }

void AppendLines(TStringList& To, TStringList& Lines) {
    To.insert(To.end(), std::make_move_iterator(Lines.begin()), std::make_move_iterator(Lines.end()));
}

// Text lines in a transfer encoding, decoded as one text and split again.
void DecodeTextLines(TStringList& Lines, const std::string& Encoding) {
    if (Encoding == "QUOTED-PRINTABLE")
        Lines = SplitTextLines(DecodeQuotedPrintableBody(JoinTextLines(Lines)));
    else if (Encoding == "BASE64")
        Lines = SplitTextLines(DecodeBase64(JoinTextLines(Lines)));
}

// The subject with its extension, if any, replaced by ".html".
std::string HtmlNameFromSubject(const std::string& Subject) {
    size_t dot = Subject.rfind('.');
    if (dot == std::string::npos || Subject.find_first_of("\\:", dot) != std::string::npos)
        return Subject + ".html";
    return Subject.substr(0, dot) + ".html";
}

void WriteLines(std::string& Data, const TStringList& Lines) {
    Data.clear();
    for (const std::string& line : Lines) {
        Data += line;
        Data += "\r\n";
    }
}

void ParseBodyAt(TKepPOP& Pop, TKepMsg& Msg, TStringList Lines, int Depth);

void MoveLines(TStringList& From, size_t Begin, size_t End, TStringList& To) {
    To.insert(To.end(), std::make_move_iterator(From.begin() + static_cast<std::ptrdiff_t>(Begin)),
              std::make_move_iterator(From.begin() + static_cast<std::ptrdiff_t>(End)));
}

// A text body: uuencoded blocks in it become attachments, the rest is text.
// The lines are walked once, so that many small blocks cost no more than one.
void ParseTextBody(TKepPOP& Pop, TKepMsg& Msg, TStringList Lines, PartInfo Info) {
    StripHeaderBlock(Lines);
    TStringList text;
    size_t from = 0;
    size_t begin = 0;
    std::string name;
    while (Pop.FindUUBegin(Lines, begin, name, from)) {
        MoveLines(Lines, from, begin, text);
        TStringList block;
        size_t end = begin;
        for (; end < Lines.size() && LowerCase(Trim(Lines[end])) != "end"; ++end)
            if (!Lines[end].empty()) block.push_back(std::move(Lines[end]));
        // The "end" line stays in the text; a block without one takes the
        // rest of the body.
        from = end;
        // Once a block is found, the text is kept as it stands, undecoded.
        Info.ContentType = "APPLICATION/OCTET-STREAM";
        Info.Encoding = "X-UUENCODE";
        Pop.AddAttachment(Msg, std::move(block), Info.ContentType, Info.Encoding, name);
    }
    MoveLines(Lines, from, Lines.size(), text);
    DecodeTextLines(text, Info.Encoding);
    AppendLines(Msg.Text, text);
}

void ParseMultipartBody(TKepPOP& Pop, TKepMsg& Msg, TStringList Lines, int Depth) {
    std::vector<TStringList> parts;
    SplitMultipart(parts, std::move(Lines));
    for (TStringList& part : parts) {
        PartInfo info = GetPartInfo(part);
        StripHeaderBlock(part);
        if (info.ContentType == "MESSAGE/RFC822" && Depth < kMaxEmbedding) {
            ParseBodyAt(Pop, Msg, std::move(part), Depth + 1);
        } else if (info.ContentType == "TEXT/HTML" || info.Encoding == "X-UUENCODE" || !info.FileName.empty()) {
            Pop.AddAttachment(Msg, std::move(part), info.ContentType, info.Encoding, info.FileName);
        } else {
            DecodeTextLines(part, info.Encoding);
            AppendLines(Msg.Text, part);
        }
        TStringList().swap(part);  // each part's memory goes as soon as it is handled
    }
}

void ParseBodyAt(TKepPOP& Pop, TKepMsg& Msg, TStringList Lines, int Depth) {
    PartInfo info = GetPartInfo(Lines);
    if (Contains(info.ContentType, "TEXT")) {
        ParseTextBody(Pop, Msg, std::move(Lines), info);
        return;
    }
    if (Contains(info.ContentType, "MULTIPART")) {
        ParseMultipartBody(Pop, Msg, std::move(Lines), Depth);
        return;
    }
    StripHeaderBlock(Lines);
    if (info.ContentType == "MESSAGE/RFC822" && Depth < kMaxEmbedding)
        ParseBodyAt(Pop, Msg, std::move(Lines), Depth + 1);
    else if (info.Encoding == "BASE64" || info.Encoding == "QUOTED-PRINTABLE" || info.Encoding == "X-UUENCODE")
        Pop.AddAttachment(Msg, std::move(Lines), info.ContentType, info.Encoding, info.FileName);
    else
        AppendLines(Msg.Text, Lines);
}

}  // namespace

void TKepPOP::ParseBody(TKepMsg& Msg, TStringList Lines) { ParseBodyAt(*this, Msg, std::move(Lines), 0); }

void TKepPOP::AddAttachment(TKepMsg& Msg, TStringList Lines, const std::string& ContentType,
                            const std::string& Encoding, std::string FileName) {
    // By character: a Shift_JIS name such as "ソフト一覧表.xls" carries the
    // bytes of "\\" and "|" as second halves of its characters.
    FileName = RemoveNameChars(FileName, kBadNameChars);
    if (ContentType == "TEXT/HTML" && FileName.empty()) FileName = HtmlNameFromSubject(Msg.Subject);
    TAttachedFile& item = Msg.AttachedFiles.AddFile(FileName);
    if (Encoding == "BASE64" || Encoding == "X-UUENCODE") {
        item.EncodedLines = std::move(Lines);
        // The encoded copy goes however the decode ends.
        struct Drop {
            TStringList& lines;
            ~Drop() { TStringList().swap(lines); }
        } drop{item.EncodedLines};
        if (Encoding == "BASE64")
            DecodeBase64Attachment(item);
        else
            DecodeUUAttachment(item);
    } else if (Encoding == "QUOTED-PRINTABLE") {
        WriteLines(item.Data, SplitTextLines(DecodeQuotedPrintableBody(JoinTextLines(Lines))));
    } else {
        WriteLines(item.Data, Lines);
    }
}

}  // namespace moltbell
