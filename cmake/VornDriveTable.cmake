# vorn_attach_drive_table(): attaches a drive table, written as text, to a
# module as its resource.  Provided with the table compiler in installer/table/.
