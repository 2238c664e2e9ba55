#pragma once

// Private to TKepPOP: the temporary file of a retrieval.

#include <system_error>

#include "platform/temp_file.h"
#include "pop3/kep_pop.h"

namespace moltbell {

// The temporary file of one retrieval: a single message, or a whole
// RetrieveAll, whose messages each overwrite it from the start (creating a
// file per message would cost more than the server's own work for a header).
// Its name is deleted as soon as it is open, so that nothing of it stays in
// the temporary folder, however the program ends; whoever made it closes it
// when leaving.
class TKepPOP::SpoolHold {
public:
    explicit SpoolHold(TKepPOP& pop) : pop_(pop), owner_(!pop.spool_) {
        if (!owner_) return;
        try {
            pop_.spool_ = TempFile::CreateUnlinked();
        } catch (const std::system_error& e) {
            // The account's error line says why ("... in /tmp: No space left").
            pop_.LastErrorText = e.what();
            throw;
        }
    }
    ~SpoolHold() { Release(); }
    SpoolHold(const SpoolHold&) = delete;
    SpoolHold& operator=(const SpoolHold&) = delete;
    int Descriptor() const { return pop_.spool_->Descriptor(); }
    void Release() {
        if (owner_) pop_.spool_.reset();
        owner_ = false;
    }

private:
    TKepPOP& pop_;
    bool owner_;
};

}  // namespace moltbell
