# CMake generated Testfile for 
# Source directory: /work/wt/ident/models/intercept/extension
# Build directory: /work/wt/ident/build2/models/intercept/extension
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
