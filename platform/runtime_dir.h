#pragma once

// The user's runtime folder: where the instance lock and the instance socket
// live. $XDG_RUNTIME_DIR when it is set and usable (an absolute path to a
// folder of this user's that no one else may enter); otherwise a private
// folder "run-<host name>" in the user's cache folder,
// $XDG_CACHE_HOME/moltbell (~/.cache/moltbell). A shared temporary folder
// would let any other user take the name first; the cache folder is in the
// user's home, where no one else may create anything. The host name keeps
// machines that share a home apart: a lock or a socket is only good on the
// machine that made it. The private folder is used only when it is a real
// folder (not a link) that this user owns; it is created, or narrowed, to
// mode 0700.

#include <string>

namespace moltbell {

// The runtime folder, without a trailing separator, or an empty string when
// neither is usable (the cache folder cannot be made, or the private
// folder's name is taken by another user or by something that is not a
// folder).
std::string UserRuntimeFolder();

// "$XDG_CACHE_HOME/moltbell/run-<host name>", whether or not it exists; the
// host name with each character other than a letter, a digit, ".", "-" and
// "_" as "_".
std::string PrivateRuntimeFolderPath();

// Creates `path` with mode 0700 when it is missing. True when it then is a
// folder that the calling user owns, reached without following a symbolic
// link, with no access left for group or others (a wider mode of the user's
// own folder is narrowed to 0700).
bool EnsurePrivateFolder(const std::string& path);

}  // namespace moltbell
