# CMake generated Testfile for 
# Source directory: /work/wt/ident/models
# Build directory: /work/wt/ident/build2/models
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("riscv")
subdirs("intercept")
subdirs("pse")
