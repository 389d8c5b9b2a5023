# The map rewrite through the built binary: content, open errors, and every
# safety promise under real faults (a full tmpfs, locks held by another
# process, an ordinary user, signals mid-run). Faults that need root skip
# themselves without it.
mapfix_add_test(map_rewrite_e2e_test
                map_rewrite_e2e_test.cpp
                disk_full_e2e_test.cpp
                file_identity_e2e_test.cpp
                file_lock_e2e_test.cpp
                file_permission_e2e_test.cpp
                concurrent_change_e2e_test.cpp
                interrupt_e2e_test.cpp
                in_place_journal_e2e_test.cpp
                inode_flags_e2e_test.cpp
                resource_limit_e2e_test.cpp
                file_error_display.cpp
                lock_holder.cpp
                tmpfs_mount.cpp
                LIBS mapfix_e2e_runner)
