#pragma once
// The album's thumbs folder as the pictures are written into it: the folder
// itself and its folders of keys' first digits, real folders, and each
// picture file put whole under its name.

#include <string>

#include "status.h"

// Whether the album may have its pictures in thumbDir (outDir/thumbs): a
// folder, none or a link (which goes when the first picture is written),
// and no file of the user's under the name of one of its folders of keys'
// first digits. A file of the user's stays, and the error says why.
Status prepareThumbFolder(const std::string& thumbDir);

// The folder of a key's pictures (path) in a thumbs folder, and the thumbs
// folder itself: real folders, made when missing (by whichever worker comes
// first); a link in place of either goes itself, and a real folder takes
// its place.
Status makeShard(const std::string& path);

// Writes one picture file under its name, through a temporary file that
// replaces whatever lies there (a link itself, never its target) once it is
// whole. Not flushed: the catalogue and the journal record each file's
// length and hash, so a file that never reached the disk is made again by
// the next run, and the journal is flushed in batches instead.
Status writePictureFile(const std::string& path, const std::string& bytes);
