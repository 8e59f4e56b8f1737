# What `cmake --install` puts under the prefix: libwzdecode.so with the two outside
# libraries it binds from its own folder (all three in the library folder), the public
# headers, a pkg-config file and a CMake package with the imported target wzdecode::wzdecode.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(WZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/wzdecode)

install(TARGETS wzdecode EXPORT wzdecodeTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The outside libraries are found beside libwzdecode.so at load time, so they go exactly
# where it goes (on Windows the DLLs all land in the binary folder).
install(TARGETS dllh264 DllMonitor
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/wzdecode DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")

install(EXPORT wzdecodeTargets NAMESPACE wzdecode:: DESTINATION ${WZ_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/wzdecodeConfig.cmake.in
    ${PROJECT_BINARY_DIR}/wzdecodeConfig.cmake INSTALL_DESTINATION ${WZ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wzdecodeConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wzdecodeConfig.cmake ${PROJECT_BINARY_DIR}/wzdecodeConfigVersion.cmake
    DESTINATION ${WZ_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the .pc file's prefix, so a moved prefix keeps working
# when PKG_CONFIG_PATH points at it.
file(RELATIVE_PATH WZ_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" WZ_PC_TO_PREFIX "${WZ_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/wzdecode.pc.in ${PROJECT_BINARY_DIR}/wzdecode.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wzdecode.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
