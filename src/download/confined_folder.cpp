/*
 * Takes back recorded entries newest first, so a folder's contents go before it.
 */
#include "download/confined_folder.h"

namespace trovane::download {

void ConfinedFolder::Undo() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        (void)Remove(it->at, it->folder);
    made_.clear();
    removeMadeParents();
}

}  // namespace trovane::download
