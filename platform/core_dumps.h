#pragma once

// The process holds passwords in memory: a crash must not write them to a
// core file, and other processes of the user must not read its memory.

namespace moltbell {

// Marks the process as not dumpable (no core file, no ptrace attach or
// /proc/<pid>/mem by the user's other processes). True when it took effect.
bool ForbidCoreDumps();

}  // namespace moltbell
