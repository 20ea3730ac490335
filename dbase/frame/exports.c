/* The shared library's own translation unit: the exported ODBC functions live in the
   dbase layer and are pulled in whole; the export map keeps only their names visible. */
