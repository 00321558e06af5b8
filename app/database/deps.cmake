# The local database: SQLite's C API through SQLiteCpp.
find_package(SQLiteCpp REQUIRED)
target_link_libraries(vesk_app PUBLIC SQLiteCpp SQLite::SQLite3)
