#pragma once
// Moving an event file to a server: copies the marks (and the tags not there yet)
// of a SQLite event file into the database the data module has open. Each mark of
// the file gets an identifier made from the file's own row (its ID and stored
// values), so a mark already copied is refused by the server and a second import
// of the same file adds nothing. UI thread, or a program without a window.

#include <QString>

namespace ravelin {

class TDM;

struct ImportCounts {
    int read = 0;    // marks in the file
    int added = 0;   // marks written to the open database
    int existed = 0; // marks the database already held (same identifier)
    int tags_added = 0;
};

// Throws DatabaseError when the file cannot be read or the open database refuses.
ImportCounts importEventFile(TDM& dm, const QString& file);
// "1000 marcas lidas, 1000 importadas, 0 já existiam no banco"
QString importCountsText(const ImportCounts& counts);

// `ravelin --import-events FILE`: opens the configured database (the setting
// "database", a server) and imports FILE into it, printing the counts or the
// reason on standard error. The exit code: 0 done, 1 refused.
int runImportEventsCommand(const QString& file);

} // namespace ravelin
