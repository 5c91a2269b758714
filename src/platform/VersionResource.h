#pragma once

#include <QtGlobal>

// The fixed part of a version resource.
struct TFileVersion {
    quint32 FileVersionMS = 0; // major << 16 | minor
    quint32 FileVersionLS = 0; // release << 16 | build
    quint32 FileFlags = 0;     // file flags as stored, not masked
};

enum class TVersionResource {
    None,       // programs carry no version resource here (everywhere but Windows)
    Unreadable, // the running executable has none, or it cannot be read
    Read,
};

// The fixed part of the running executable's version resource.
TVersionResource ReadVersionResource(TFileVersion& Version);
