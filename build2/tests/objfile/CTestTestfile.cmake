# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/objfile
# Build directory: /work/wt/ident/build2/tests/objfile
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/objfile/objfile_labels_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/objfile/objfile_desc_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/objfile/objfile_elf_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/objfile/objfile_dwarf_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/objfile/objfile_coff_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/objfile/objfile_memory_test[1]_include.cmake")
