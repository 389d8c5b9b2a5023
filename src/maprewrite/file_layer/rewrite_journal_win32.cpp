// Windows keeps no journal of an in-place rewrite yet, so no run can leave
// one unfinished, and no state folder is needed.
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/state_folder.h"

namespace fw {

void FinishInterruptedRewrite(const std::string& /*file_name*/) {}

// By value as the header has it, for the POSIX side that keeps the name.
void SetStateFolderName(std::string /*name*/) {}  // NOLINT(performance-unnecessary-value-param)

}  // namespace fw
