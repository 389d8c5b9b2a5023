# The map rewrite through the built binary: content, open errors, and every
# safety promise under real faults. Faults that need root skip themselves
# without it.
set(map_rewrite_tests map_rewrite_e2e_test.cpp map_content_e2e_test.cpp)
if(WIN32)
  # Share modes held by another process, attributes, devices, names, the
  # 32-bit address space and console control events.
  list(APPEND map_rewrite_tests
       windows_sharing_e2e_test.cpp
       windows_attributes_e2e_test.cpp
       windows_names_e2e_test.cpp
       windows_release_e2e_test.cpp
       windows_devices_e2e_test.cpp
       windows_hard_links_e2e_test.cpp
       windows_replacement_e2e_test.cpp
       windows_address_space_e2e_test.cpp
       windows_raise_address_e2e_test.cpp
       windows_control_events_e2e_test.cpp
       windows_journal_e2e_test.cpp)
else()
  # A full tmpfs, locks held by another process, an ordinary user, changes
  # made meanwhile, signals mid-run, journals, inode flags, resource limits,
  # FIFOs and devices.
  list(APPEND map_rewrite_tests
       map_rewrite_posix_e2e_test.cpp
       disk_full_e2e_test.cpp
       copy_on_write_full_e2e_test.cpp
       grows_by_writing_e2e_test.cpp
       kept_mode_e2e_test.cpp
       kept_attribute_e2e_test.cpp
       kept_links_e2e_test.cpp
       file_lock_e2e_test.cpp
       file_permission_e2e_test.cpp
       immutable_flag_e2e_test.cpp
       read_only_mount_e2e_test.cpp
       concurrent_change_e2e_test.cpp
       change_before_overwrite_e2e_test.cpp
       interrupt_e2e_test.cpp
       killed_at_random_e2e_test.cpp
       kills_in_a_row_e2e_test.cpp
       in_place_journal_e2e_test.cpp
       journal_life_e2e_test.cpp
       state_folder_e2e_test.cpp
       state_folder_files_e2e_test.cpp
       volatile_state_folder_e2e_test.cpp
       bind_mounted_file_e2e_test.cpp
       inode_flags_e2e_test.cpp
       inherited_flag_e2e_test.cpp
       long_path_e2e_test.cpp
       deeper_than_path_max_e2e_test.cpp
       refused_name_e2e_test.cpp
       other_user_e2e_test.cpp
       swapped_directory_e2e_test.cpp
       foreign_link_e2e_test.cpp
       deep_link_e2e_test.cpp
       overlay_e2e_test.cpp
       privileges_e2e_test.cpp
       capability_e2e_test.cpp
       resource_limit_e2e_test.cpp)
endif()
mapfix_add_test(map_rewrite_e2e_test ${map_rewrite_tests} LIBS mapfix_test_support)
if(WIN32)
  target_compile_definitions(map_rewrite_e2e_test PRIVATE
                             SHARE_HOLDER_BINARY="$<TARGET_FILE:share_holder>"
                             MAPFIX_VERSION="${PROJECT_VERSION}")
  target_link_libraries(map_rewrite_e2e_test PRIVATE version)
  add_dependencies(map_rewrite_e2e_test share_holder)
endif()
# One file system image or FUSE mount per kind, mounted once per process:
# a binary of its own, whose every row is a process.
if(NOT WIN32)
  mapfix_add_test(file_systems_e2e_test file_systems_e2e_test.cpp LIBS mapfix_test_support)
endif()
