# Writes OUT: the parameter descriptions of IN_DIR/param_<id>.xml as C++ strings.
set(body "// Generated from src/Algorithms/params/*.xml.\n#include \"src/Algorithms/tql_param_list.h\"\n\nconst char* TQL_ParamDescriptionXml(int32_t id) {\n  switch (id) {\n")
foreach(id RANGE 101 110)
  file(READ ${IN_DIR}/param_${id}.xml xml)
  string(APPEND body "    case ${id}:\n      return R\"zrkxml(${xml})zrkxml\";\n")
endforeach()
string(APPEND body "    default:\n      return nullptr;\n  }\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
