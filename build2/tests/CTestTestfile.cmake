# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests
# Build directory: /work/wt/ident/build2/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("programs")
subdirs("common")
subdirs("core")
subdirs("debug")
subdirs("dict")
subdirs("e2e")
subdirs("fp")
subdirs("host")
subdirs("i86")
subdirs("intercepts")
subdirs("libraries")
subdirs("memory")
subdirs("models")
subdirs("nmi")
subdirs("objfile")
subdirs("platform")
subdirs("product")
subdirs("pse")
subdirs("session")
subdirs("vmi")
