-- Signed-out users send feedback with screenshots too: their objects have no owner, and nobody
-- may replace them.
ALTER TABLE storage.objects ALTER COLUMN owner DROP NOT NULL;
