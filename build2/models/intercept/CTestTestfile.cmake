# CMake generated Testfile for 
# Source directory: /work/wt/ident/models/intercept
# Build directory: /work/wt/ident/build2/models/intercept
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("customControl")
subdirs("exitControl")
subdirs("extension")
subdirs("pk")
subdirs("riscvInstructionCoverage")
subdirs("signatureDump")
