#pragma once

// The message model: what the POP3 client makes of a retrieved message.
// These classes hold data and decode nothing themselves; the client's
// parsers fill them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace moltbell {

using TStringList = std::vector<std::string>;

enum TPriority : uint8_t { prHighest, prHigh, prNormal, prLow, prLowest };

class TKepMsg;
class TAttachedFiles;

// An item lives in its collection: TAttachedFiles::Add and AddFile make it,
// Delete and Clear free it.
class TAttachedFile {
public:
    TAttachedFile(const TAttachedFile&) = delete;
    TAttachedFile& operator=(const TAttachedFile&) = delete;

    std::string FileName;      // without folder; ISO-2022-JP when AddFile met 8-bit bytes
    std::string FilePath;      // the name or path the item was added with
    TStringList EncodedLines;  // encoded lines while they are decoded into Data
    std::string Data;          // the decoded bytes
    std::string ContentType;   // the MIME type of the name's extension

private:
    friend class TAttachedFiles;
    TAttachedFile() = default;
};

class TAttachedFiles {
public:
    explicit TAttachedFiles(TKepMsg* Msg) : OwnerMsg(Msg) {}
    TAttachedFiles(const TAttachedFiles&) = delete;
    TAttachedFiles& operator=(const TAttachedFiles&) = delete;

    // Throws std::out_of_range "List index out of bounds (%d)" outside 0..Count()-1.
    TAttachedFile& Items(int Index) const;
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }
    void Delete(int Index);
    // Appends an item for a file name or path: its name without folder, the
    // path as given, and the MIME type of its extension.
    TAttachedFile& AddFile(const std::string& Path);
    // Appends an empty item, as creating a TAttachedFile on the collection does.
    TAttachedFile& Add();

    TKepMsg* OwnerMsg;  // not owned

private:
    std::vector<std::unique_ptr<TAttachedFile>> items_;
};

class TKepMsg {
public:
    TKepMsg() : AttachedFiles(this) {}
    TKepMsg(const TKepMsg&) = delete;
    TKepMsg& operator=(const TKepMsg&) = delete;

    void SetText(const TStringList& Value) { Text = Value; }
    void SetExtraHeaders(const TStringList& Value) { ExtraHeaders = Value; }
    void SaveToFile() {}  // kept for the interface; stores nothing

    TPriority Priority = prNormal;
    std::string UserName;
    std::string JPName;
    std::string From;
    std::string Sender;
    std::string MessageID;
    std::string InReplyTo;
    std::string ReturnPath;
    std::string ReplyTo;
    std::string SendTo;
    std::string CC;
    std::string BCC;
    std::string Date;
    std::string Subject;
    // The subject as a mail reader shows it (UTF-8): the Subject header
    // unfolded, encoded words decoded by their charsets, never cut at ";".
    // What the "Messages" menu lists; Subject keeps its Shift_JIS bytes.
    std::string DisplaySubject;
    // The From header shown the same way (UTF-8, "Name <address>"): the
    // sender a notification names. Empty without a From header.
    std::string DisplayFrom;
    TStringList Text;
    TStringList ExtraHeaders;
    TAttachedFiles AttachedFiles;
    std::string ContentType;
    std::string TransferEncoding;
    TStringList HeaderLines;
    std::string CharSet = "ISO-8859-1";
    int32_t Size = 0;
};

// References to messages owned elsewhere (by the TKepPOP that made them).
class TKepMsgList {
public:
    int Add(TKepMsg* Msg);
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    // Throws std::out_of_range "List index out of bounds (%d)" outside 0..Count()-1.
    TKepMsg* Items(int Index) const;

private:
    std::vector<TKepMsg*> items_;
};

}  // namespace moltbell
