# zlk_model(<name> SOURCES ... [OUTPUT_DIRECTORY dir])
# A model library: a shared object built only against include/, with the model-side stub layer,
# exporting nothing but its modelAttrs and vmiStubs (hidden visibility, bound to itself with
# -Bsymbolic, since models are opened with global symbol visibility).
function(zlk_model name)
  cmake_parse_arguments(Z "" "OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  set(layer ${CMAKE_SOURCE_DIR}/include/vmi/impl)
  add_library(${name} MODULE ${Z_SOURCES} ${layer}/vmi_model_layer.cpp ${layer}/vmi_mt.cpp
                                          ${layer}/vmi_message.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${ZLK_WARNINGS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  if(Z_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${Z_OUTPUT_DIRECTORY})
  endif()
endfunction()
