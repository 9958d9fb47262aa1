-- The tables that a log database file holds. The clients make the file; the server opens it and
-- creates nothing. [Time] is an OLE date (days since 30 December 1899, the time of day as the
-- fraction). Each category's table begins with [ID] INTEGER PRIMARY KEY; the declared types of
-- its further columns give their kinds: TEXT(n) text of at most n bytes, YESNO a yes/no value,
-- LONGBINARY a byte array, INTEGER, REAL, DATETIME, CURRENCY, SMALLINT as their names say.
-- The tables of the categories with a send flag (2 and 4) have a YESNO column [SendStatus];
-- category 5 keeps binary entries in its column 1.
CREATE TABLE [LogInformation] (
    [Time] REAL NOT NULL,
    [Log Category] INTEGER NOT NULL,
    [Log Level] INTEGER NOT NULL,
    [Reference ID] INTEGER NOT NULL
);
CREATE INDEX [Time] ON [LogInformation] ([Time]);

CREATE TABLE [LogCategoryMaster] (
    [ID] INTEGER PRIMARY KEY,
    [TableName] TEXT(255) NOT NULL
);
