# wv_dbus_interfaces(OUT_SOURCES GEN_DIR SUBDIR NAMESPACE NAME:PREFIX...): typed
# GDBus code for the interfaces in SUBDIR's NAME.xml files, made by
# gdbus-codegen as GEN_DIR/SUBDIR/NAME_iface.{h,c} with C names under
# NAMESPACE (PREFIX is the part of the interface name left out of them).
# OUT_SOURCES gets the .c files to build.
find_program(GDBUS_CODEGEN gdbus-codegen REQUIRED)
function(wv_dbus_interfaces out gen subdir namespace)
  set(sources)
  foreach(iface ${ARGN})
    string(REPLACE ":" ";" parts ${iface})
    list(GET parts 0 name)
    list(GET parts 1 prefix)
    add_custom_command(
      OUTPUT ${gen}/${subdir}/${name}_iface.h ${gen}/${subdir}/${name}_iface.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}/${subdir}
      COMMAND ${GDBUS_CODEGEN} --interface-prefix ${prefix} --c-namespace ${namespace} --pragma-once
              --output-directory ${gen}/${subdir} --generate-c-code ${name}_iface
              ${CMAKE_CURRENT_SOURCE_DIR}/${name}.xml
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.xml
      COMMENT "Generating the ${name} bus interface")
    list(APPEND sources ${gen}/${subdir}/${name}_iface.c)
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
