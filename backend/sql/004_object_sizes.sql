-- Each object's size, so the feedback bucket's total can be held under its limit.
ALTER TABLE storage.objects ADD COLUMN size bigint NOT NULL DEFAULT 0;
