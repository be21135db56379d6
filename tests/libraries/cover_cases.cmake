# The instruction-coverage library on the product (--cover basic): exactly the mnemonics the
# program runs between cover_start and cover_end are counted, the count threshold decides what
# is covered, the YAML counts of one run merged into the next add up, and a bad --cover value
# is refused.
set(elfs)
lib_program(cover cover.S rv64)
lib_program(cover cover.S rv32)
add_custom_target(cover_programs ALL DEPENDS ${elfs})
set(range --startcover cover_start --finishcover cover_end)
foreach(arch rv64 rv32)
  lib_case(cover.counts.${arch} ARCH ${arch} PROGRAM cover STATUS 0
           ARGS --cover basic --extensions I,M ${range} --outputfile @OUT@/counts.yaml
           EXPECT "Instruction coverage \\(basic\\), count threshold 1"
                  "  I +3 +[0-9]+ " "  M +1 +[0-9]+ "
           FILE counts.yaml EXPECTED ${src}/expected/cover.${arch}.yaml)
endforeach()
# Everything the program runs, without a range: the set-up li and the exit's li and ecall too.
lib_case(cover.norange ARCH rv64 PROGRAM cover STATUS 0
         ARGS --cover basic --instructions addi,add,ecall,sub,mul,lui --showuncovered
         EXPECT "  I +4 +5 +80.00%" "  M +1 +1 +100.00%" "Uncovered instructions\n  I: lui\n")
# An atomic instruction counts under its name without the ordering suffix.
lib_case(cover.atomic ARCH rv64 PROGRAM cover STATUS 0
         ARGS --cover basic --instructions amoadd.w ${range} EXPECT "  A +1 +1 +100.00%")
lib_case(cover.threshold ARCH rv64 PROGRAM cover STATUS 0
         ARGS --cover basic --instructions add,sub,xor,mul ${range} --countthreshold 2
              --showuncovered --reportfile @OUT@/report.txt
         FILE report.txt EXPECTED ${src}/expected/cover.threshold.txt)
# The counts of the first case, read back as a file and as a directory of *.yaml, add up.
lib_case(cover.merge.file ARCH rv64 PROGRAM cover STATUS 0
         ARGS --cover basic --extensions I,M ${range}
              --inputfiles ${src}/expected/cover.rv64.yaml --outputfile @OUT@/merged.yaml
         FILE merged.yaml EXPECTED ${src}/expected/cover.merged.rv64.yaml)
lib_case(cover.merge.directory ARCH rv64 PROGRAM cover STATUS 0
         ARGS --cover basic --extensions I,M ${range}
              --inputfiles ${src}/expected/cover_inputs,${src}/expected/cover.rv64.yaml
              --outputfile @OUT@/merged.yaml
         FILE merged.yaml EXPECTED ${src}/expected/cover.merged3.rv64.yaml)
lib_case(cover.badtype ARCH rv64 PROGRAM cover STATUS 1 ARGS --cover fancy --extensions I
         EXPECT "Error \\(COVER_TYPE\\) .*Unknown cover type 'fancy'")
lib_case(cover.badextension ARCH rv64 PROGRAM cover STATUS 1 ARGS --cover basic --extensions I,Q
         EXPECT "Error \\(COVER_EXT\\) .*Unknown extension 'Q'")
lib_case(cover.badinstruction ARCH rv64 PROGRAM cover STATUS 1
         ARGS --cover basic --instructions add,frobnicate
         EXPECT "Error \\(COVER_INS\\) .*Unknown instruction 'frobnicate'")
lib_case(cover.missinginput ARCH rv64 PROGRAM cover STATUS 1
         ARGS --cover basic --extensions I --inputfiles @OUT@/none.yaml
         EXPECT "Error \\(COVER_IN\\) .*none.yaml")
lib_case(cover.badstart ARCH rv64 PROGRAM cover STATUS 1
         ARGS --cover basic --extensions I --startcover no_such_label
         EXPECT "Error \\(COVER_ADDR\\) .*no_such_label")
