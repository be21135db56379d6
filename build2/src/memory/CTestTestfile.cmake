# CMake generated Testfile for 
# Source directory: /work/wt/ident/src/memory
# Build directory: /work/wt/ident/build2/src/memory
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
