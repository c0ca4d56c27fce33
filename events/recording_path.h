#pragma once
// Where a mark's recordings lie on this station.
//
// A mark names its recordings by the path they had on the station that wrote
// them. Stations that share a storage root may mount it at different places, so
// a path that does not exist here is looked up under this station's storage
// root by its path relative to the writing station's root: a project's folder
// lies directly under the root, so the last two names (project folder and file)
// are tried first, then longer tails. Names from the event log are outside input:
// a tail with "." or ".." is never tried, and the answer always lies inside the
// root. Backslashes (paths written by stations on the first platform) separate
// names too. Any thread.

#include <QString>

namespace ravelin {

// The storage root; an empty setting means the default "~/Storage", never the
// file system's root.
QString storageRoot();

// The recording `stored` names, on this station: itself when it is a file here,
// else the first file found under `storage_root` by a tail of its names; empty
// when none is found.
QString resolveRecordingPath(const QString& stored, const QString& storage_root);

} // namespace ravelin
