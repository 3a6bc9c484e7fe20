# The subsystem folders of src/ and what each may use. MORVANTA_LAYERS runs
# from the floor up (the order the libraries are built and linked in); each
# folder's MORVANTA_USES_<folder> lists the folders whose headers its files
# may include besides its own. Every folder under src/ needs such a list,
# even an empty one: cmake/check_layers.cmake fails on a folder without.
#
# The lists say more than the order: the relay knows no screen, the JSON
# layer knows no record, the widgets know no service, and src/testutil (what
# the unit tests share, no library) may be included by unit tests only.
set(MORVANTA_LAYERS platform http json records client listen view tui live commands cli)

set(MORVANTA_USES_platform "")
set(MORVANTA_USES_http platform)
set(MORVANTA_USES_json platform)
set(MORVANTA_USES_records platform json)
set(MORVANTA_USES_client platform http json records)
set(MORVANTA_USES_listen platform http json records client)
set(MORVANTA_USES_view platform json records listen)
set(MORVANTA_USES_tui platform)
set(MORVANTA_USES_live platform http json records client listen view tui)
set(MORVANTA_USES_commands platform http json records client listen view live)
set(MORVANTA_USES_cli platform client commands)
set(MORVANTA_USES_testutil platform http json records client listen live)
