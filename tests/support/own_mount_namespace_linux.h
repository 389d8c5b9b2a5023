// One mount namespace of the test process's own, entered once: mounts made
// after it are seen by this process and its children only. Every fixture
// that mounts enters the same one, since a second namespace would hold a
// copy of the first one's mounts, and unmounting a FUSE file system in the
// copy leaves its program serving the image in the other.
#pragma once

namespace mapfix_test {

// Whether the process now has a namespace of its own, whose mounts do not
// propagate back to the machine's.
bool EnterOwnMountNamespace();

}  // namespace mapfix_test
