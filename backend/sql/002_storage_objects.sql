-- Who uploaded each object of the client buckets: only they may replace it.
CREATE SCHEMA IF NOT EXISTS storage;

CREATE TABLE storage.objects (
  bucket text NOT NULL,
  name text NOT NULL,
  owner uuid NOT NULL,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  PRIMARY KEY (bucket, name)
);
