# quorvel_add_bundle(<Name> SOURCES … LIBS … [SIGNATURE xxxx] [RESOURCES files…] [OUTPUT_DIR dir]
#                    [PLUGIN_INFO <deliverable>])
# Builds <build>/bundles/ (or OUTPUT_DIR/)<Name>.vst/Contents/x86_64-linux/<Name>.so with an
# Info.plist and a Resources folder. The library exports VSTPluginMain only;
# everything of ours (protobuf included) is linked in statically and hidden.
# PLUGIN_INFO writes Resources/PluginInfo.qpi for that module (KestravinLabsComp …)
# with the build tool quorvel_make_plugin_info.
function(quorvel_add_bundle name)
  cmake_parse_arguments(ARG "" "SIGNATURE;OUTPUT_DIR;PLUGIN_INFO" "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bundles)
  endif()
  set(dir ${ARG_OUTPUT_DIR}/${name}.vst)
  add_library(${name} MODULE ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/bundles/common/BundleUnload.cpp)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${dir}/Contents/x86_64-linux)
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} protobuf::libprotobuf)
  set(map ${PROJECT_SOURCE_DIR}/bundles/common/exports.map)
  # The version script alone hides everything but the entry. No --exclude-libs:
  # it would hide the entry too when it comes from a static library (the effect).
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,-u,VSTPluginMain)
  if(QUORVEL_SANITIZE STREQUAL "")
    # The sanitizer runtimes live in the host executable, so only plain builds
    # can insist that every symbol resolves inside the bundle.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})

  set(BUNDLE_NAME ${name})
  set(BUNDLE_IDENTIFIER "com.quorvel.vst.${name}")
  set(BUNDLE_SIGNATURE "${ARG_SIGNATURE}")
  if(NOT BUNDLE_SIGNATURE)
    set(BUNDLE_SIGNATURE "????")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/bundles/common/Info.plist.in ${dir}/Contents/Info.plist @ONLY)
  file(MAKE_DIRECTORY ${dir}/Contents/Resources)
  foreach(resource IN LISTS ARG_RESOURCES)
    get_filename_component(resource_name ${resource} NAME)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${resource} ${dir}/Contents/Resources/${resource_name})
  endforeach()
  if(ARG_PLUGIN_INFO)
    set(info ${dir}/Contents/Resources/PluginInfo.qpi)
    add_custom_command(OUTPUT ${info}
      COMMAND quorvel_make_plugin_info ${ARG_PLUGIN_INFO} ${info}
      DEPENDS quorvel_make_plugin_info
      COMMENT "Plug-in information file of ${name}")
    add_custom_target(${name}_plugin_info DEPENDS ${info})
    add_dependencies(${name} ${name}_plugin_info)
  endif()
endfunction()
