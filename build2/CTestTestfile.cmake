# CMake generated Testfile for 
# Source directory: /work/wt/ident
# Build directory: /work/wt/ident/build2
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("src/common")
subdirs("src/host")
subdirs("src/memory")
subdirs("src/nmi")
subdirs("src/dict")
subdirs("src/i86")
subdirs("src/fp")
subdirs("src/core")
subdirs("src/vmi")
subdirs("src/objfile")
subdirs("src/platform")
subdirs("src/session")
subdirs("src/pse")
subdirs("src/debug")
subdirs("src/product")
subdirs("models")
subdirs("tests")
subdirs("bench")
