/*
 * Implements the collections of the message model. TAttachedFiles owns its items through
 * unique_ptr, so Delete and Clear destroy them, while TKepMsgList only stores pointers to messages
 * owned elsewhere. Every index accessor, and Delete, throws std::out_of_range through IndexError
 * for an index outside 0..Count()-1.
 */
#include "mime/kep_msg.h"

#include <stdexcept>

#include "mime/content_type.h"
#include "mime/jconvert.h"
#include "text/utf8.h"

namespace moltbell {
namespace {

[[noreturn]] void IndexError(int index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

TAttachedFile& TAttachedFiles::Items(int Index) const {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    return *items_[static_cast<size_t>(Index)];
}

void TAttachedFiles::Delete(int Index) {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    // Only the owning pointers shift down, so references to the other items stay valid. A
    // reference to the erased item dangles.
    items_.erase(items_.begin() + Index);
}

TAttachedFile& TAttachedFiles::Add() {
    items_.push_back(std::unique_ptr<TAttachedFile>(new TAttachedFile()));
    return *items_.back();
}

TAttachedFile& TAttachedFiles::AddFile(const std::string& Path) {
    TAttachedFile& item = Add();
    item.FileName = FileNameWithoutFolder(Path);
    // 8-bit names are kept in ISO-2022-JP form, the form a mail header
    // carries. A UTF-8 name stays UTF-8: the Shift_JIS converters would
    // corrupt it.
    if (DetectCodeSet(item.FileName) != CODE_ASCII && !IsNonAsciiUtf8(item.FileName))
        item.FileName = SjisToJis(item.FileName);
    item.FilePath = Path;
    item.ContentType = GetFileContentType(Path);
    return item;
}

int TKepMsgList::Add(TKepMsg* Msg) {
    items_.push_back(Msg);
    // This is the new message's position, e.g. 0 for the first message added.
    return Count() - 1;
}

TKepMsg* TKepMsgList::Items(int Index) const {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    return items_[static_cast<size_t>(Index)];
}

}  // namespace moltbell
