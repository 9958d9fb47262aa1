-- A log database for the tests: the schema with categories 2, 3, 4 and 5 of known columns.
-- Category 6 is listed but its table is missing; category 9 is not listed at all.
INSERT INTO [LogCategoryMaster] VALUES (2, 'SendLog');
INSERT INTO [LogCategoryMaster] VALUES (3, '[PlainLog]');
INSERT INTO [LogCategoryMaster] VALUES (4, 'ErrorLog');
INSERT INTO [LogCategoryMaster] VALUES (5, 'BinaryLog');
INSERT INTO [LogCategoryMaster] VALUES (6, 'MissingLog');

CREATE TABLE [SendLog] (
    [ID] INTEGER PRIMARY KEY,
    [Message] TEXT(10),
    [Count] INTEGER,
    [Flag] YESNO,
    [SendStatus] YESNO DEFAULT 0
);
CREATE TABLE [PlainLog] (
    [ID] INTEGER PRIMARY KEY,
    [A] TEXT(50),
    [B] TEXT(50),
    [C] TEXT(50)
);
CREATE TABLE [ErrorLog] (
    [ID] INTEGER PRIMARY KEY,
    [Code] INTEGER,
    [Detail] TEXT(255),
    [SendStatus] YESNO DEFAULT 0
);
CREATE TABLE [BinaryLog] (
    [ID] INTEGER PRIMARY KEY,
    [Data] LONGBINARY
);
