/*
 * Exercises the sidecar functions against real files in a folder that each test gets for itself;
 * no server or client is involved. The tests pin the written text, then what the readers refuse,
 * then planning and matching, and last the functions that combine these with the temporary file on
 * disk. Most start from stored(), a record that fits target_, and change one thing, so a differing
 * answer points to that change.
 */
#include "libs/assets/download_sidecar.h"

#include "libs/assets/download_test_fixture.h"

namespace avno::assets {
namespace {

// The size of 7 bytes runs through the tests because it does not divide by four: the plan is three
// parts of 2 bytes and a last one of 1. The digest is just 64 letters, as no test here hashes a
// file.
class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("avno-sidecar-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early may have left the same folder behind, and an old sidecar in it would
    // change the results.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = DownloadTarget{"f", "https://h/F", std::string(64, 'a'), dir_ / "f", 7};
  }
  void TearDown() override { fs::remove_all(dir_); }

  RangeDownloadMetadata stored(std::optional<std::string> etag, std::optional<std::string> lm) const {
    // Agrees with target_ in url, digest, size and plan, so only the validators passed in decide
    // whether it matches, until a test alters another field.
    return RangeDownloadMetadata{target_.url, target_.sha256, 7, std::move(etag), std::move(lm), plan_ranges(7)};
  }

  fs::path dir_;
  DownloadTarget target_;
};

TEST_F(SidecarTest, RangeSidecarIsWrittenAsPrettyJsonWithEveryKey) {
  RangeDownloadMetadata m = stored("\"e\"", std::nullopt);
  m.ranges[1].complete = true;
  m.ranges[2].written = 1;
  // The whole text is compared, so key order, indentation and the missing final line feed are all
  // fixed. An absent validator is written as null, not left out, and the quotes that belong to the
  // ETag are escaped.
  EXPECT_EQ(encode_range_metadata(m),
            "{\n"
            "  \"url\": \"https://h/F\",\n"
            "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
            "  \"size_bytes\": 7,\n"
            "  \"etag\": \"\\\"e\\\"\",\n"
            "  \"last_modified\": null,\n"
            "  \"ranges\": [\n"
            "    {\n      \"start\": 0,\n      \"end\": 1,\n      \"complete\": false,\n      \"written\": 0\n    },\n"
            "    {\n      \"start\": 2,\n      \"end\": 3,\n      \"complete\": true,\n      \"written\": 0\n    },\n"
            "    {\n      \"start\": 4,\n      \"end\": 5,\n      \"complete\": false,\n      \"written\": 1\n    },\n"
            "    {\n      \"start\": 6,\n      \"end\": 6,\n      \"complete\": false,\n      \"written\": 0\n    }\n"
            "  ]\n"
            "}");
  RangeDownloadMetadata empty = stored(std::nullopt, std::nullopt);
  empty.ranges.clear();
  // An empty list stays on one line instead of being opened and closed on two.
  EXPECT_NE(encode_range_metadata(empty).find("\"ranges\": []"), std::string::npos);
  EXPECT_EQ(encode_partial_metadata(PartialDownloadMetadata{"u", "s", std::nullopt, "lm"}),
            "{\n  \"url\": \"u\",\n  \"sha256\": \"s\",\n  \"etag\": null,\n  \"last_modified\": \"lm\"\n}");
}

TEST_F(SidecarTest, ReadingRefusesAnythingButTheShape) {
  // Keys may come in another order, unknown keys are skipped at both levels, and the missing etag
  // and written take their defaults.
  std::string good = R"({"ranges":[{"start":0,"end":6,"complete":true,"x":1}],"url":"u","sha256":"s",
                         "size_bytes":7,"other":{"a":[1]}})";
  auto m = decode_range_metadata(good);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->etag, std::nullopt);
  EXPECT_TRUE(m->ranges[0].complete);
  EXPECT_EQ(m->ranges[0].written, 0u) << "a sidecar of earlier versions notes no bytes of a part";
  // In order: size_bytes missing, url given twice, a negative, a fractional and a quoted size, a
  // quoted boolean, a quoted written, text after the object, and an object that is not closed. One
  // such fault refuses the whole record.
  const std::string bad[] = {
      R"({"url":"u","sha256":"s","ranges":[]})",
      R"({"url":"u","url":"v","sha256":"s","size_bytes":7,"ranges":[]})",
      R"({"url":"u","sha256":"s","size_bytes":-1,"ranges":[]})",
      R"({"url":"u","sha256":"s","size_bytes":1.5,"ranges":[]})",
      R"({"url":"u","sha256":"s","size_bytes":"5","ranges":[]})",
      R"({"url":"u","sha256":"s","size_bytes":7,"ranges":[{"start":0,"end":6,"complete":"true"}]})",
      R"({"url":"u","sha256":"s","size_bytes":7,"ranges":[{"start":0,"end":6,"complete":false,"written":"1"}]})",
      R"({"url":"u","sha256":"s","size_bytes":7,"ranges":[]} {})",
      R"({"url":"u","sha256":"s","size_bytes":7,"ranges":[])",
  };
  for (const auto& text : bad) EXPECT_FALSE(decode_range_metadata(text)) << text;
}

TEST_F(SidecarTest, PlanCutsIntoAtMostFourParts) {
  using P = RangeDownloadPartMetadata;
  EXPECT_TRUE(plan_ranges(0).empty());
  // The end is inclusive, so a part of one byte has equal start and end.
  EXPECT_EQ(plan_ranges(1), (std::vector<P>{{0, 0, false}}));
  EXPECT_EQ(plan_ranges(2), (std::vector<P>{{0, 0, false}, {1, 1, false}}));
  // 7 / 4 is 1 with 3 left over, and the first three parts take one extra byte each.
  EXPECT_EQ(plan_ranges(7), (std::vector<P>{{0, 1, false}, {2, 3, false}, {4, 5, false}, {6, 6, false}}));
  auto mib = plan_ranges(1 << 20);
  ASSERT_EQ(mib.size(), 4u);
  // 1048576 / 4 is 262144, so the last part starts at 3 * 262144 = 786432.
  EXPECT_EQ(mib[3], (P{786432, 1048575, false}));
}

TEST_F(SidecarTest, MatchingFollowsUrlDigestSizeValidatorsAndPlan) {
  auto planned = plan_ranges(7);
  ResponseValidators etag_and_lm{"\"e\"", "lm"};
  ResponseValidators lm_only{std::nullopt, "lm"};
  struct Case {
    std::string name;
    RangeDownloadMetadata stored;
    std::optional<ResponseValidators> server;
    bool matches;
  };
  RangeDownloadMetadata upper_sha = stored("\"e\"", std::nullopt);
  // Hex digits in the other case name the same digest, so this must still match, unlike the url
  // below, which is compared exactly.
  upper_sha.sha256 = std::string(64, 'A');
  RangeDownloadMetadata other_url = stored("\"e\"", std::nullopt);
  other_url.url = "https://h/f";
  RangeDownloadMetadata other_size = stored("\"e\"", std::nullopt);
  other_size.size_bytes = 8;
  RangeDownloadMetadata other_plan = stored("\"e\"", std::nullopt);
  other_plan.ranges[0].end = 0;
  RangeDownloadMetadata partly = stored("\"e\"", std::nullopt);
  partly.ranges[0].written = 1;
  RangeDownloadMetadata overfull = stored("\"e\"", std::nullopt);
  // Part 0 covers bytes 0 to 1, so its written may be 0 or 1. With 2 the next request for it would
  // begin past its end.
  overfull.ranges[0].written = 2;  // the whole part, yet not complete
  // The server's present validators choose what is compared. With an ETag, only the ETag counts,
  // so a stored Last-Modified that is equal does not help; with Last-Modified alone, an old stored
  // ETag is ignored; with none, the record must hold none either.
  const Case cases[] = {
      {"same etag", stored("\"e\"", std::nullopt), etag_and_lm, true},
      {"digest differs in case only", upper_sha, etag_and_lm, true},
      {"url differs in case", other_url, etag_and_lm, false},
      {"size differs", other_size, etag_and_lm, false},
      {"plan differs", other_plan, etag_and_lm, false},
      {"a part holds some of its bytes", partly, etag_and_lm, true},
      {"an incomplete part claims all its bytes", overfull, etag_and_lm, false},
      {"server now sends an etag", stored(std::nullopt, "lm"), etag_and_lm, false},
      {"same last-modified, etag ignored", stored("\"old\"", "lm"), lm_only, true},
      {"no validators either side", stored(std::nullopt, std::nullopt), std::nullopt, true},
      {"stored validator, none now", stored("\"e\"", std::nullopt), std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_metadata_matches(c.stored, target_, 7, c.server, planned), c.matches) << c.name;
  }
}

TEST_F(SidecarTest, PrepareResumesOnlyWithAFullSizeTemporaryFile) {
  ResponseValidators v{"\"e\"", std::nullopt};
  // One byte short, one byte too long, then exact. The files are written anew in each round,
  // because the first two rounds end with the temporary file removed.
  for (std::size_t length : {6u, 8u, 7u}) {
    SCOPED_TRACE(length);
    RangeDownloadMetadata m = stored("\"e\"", std::nullopt);
    // A fresh plan has no complete part, so this mark shows below whether the stored record was
    // taken over or replaced.
    m.ranges[0].complete = true;
    write_all(download_temp_path(target_.path), std::string(length, 'x'));
    ASSERT_TRUE(write_range_metadata(range_metadata_path(target_.path), m));
    auto prepared = prepare_range_metadata(target_, 7, v);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->ranges[0].complete, length == 7);
    EXPECT_EQ(fs::exists(download_temp_path(target_.path)), length == 7);
    // Holds in both outcomes: the record returned is the one on disk, whether it was kept or newly
    // written.
    EXPECT_EQ(read_range_metadata(target_.path), *prepared);
  }
}

TEST_F(SidecarTest, AValidatorWithLineBreaksIsNeverSentBack) {
  write_all(download_temp_path(target_.path), "abc");
  ASSERT_TRUE(write_partial_metadata(target_, ResponseValidators{"\"e\"\r\nX-Injected: 1", "lm"}));
  // The ETag has a line break, which would begin another header line in the request, so the reader
  // passes over it and takes Last-Modified.
  EXPECT_EQ(read_partial_validator(target_), "lm");
  ASSERT_TRUE(write_partial_metadata(target_, ResponseValidators{"\"e\"\r\nX: 1", std::nullopt}));
  EXPECT_EQ(read_partial_validator(target_), std::nullopt);
  // Three bytes are on disk, but without a usable validator they cannot be resumed and so count as
  // none.
  EXPECT_EQ(downloaded_bytes_on_disk(target_, {}, false), 0u);
}

TEST_F(SidecarTest, PartialValidatorBelongsToTheTarget) {
  ASSERT_TRUE(write_partial_metadata(target_, ResponseValidators{"\"e\"", "lm"}));
  EXPECT_EQ(read_partial_validator(target_), "\"e\"");
  DownloadTarget upper = target_;
  upper.sha256 = std::string(64, 'A');
  EXPECT_EQ(read_partial_validator(upper), "\"e\"");
  DownloadTarget moved = target_;
  moved.url = "https://h/G";
  EXPECT_EQ(read_partial_validator(moved), std::nullopt);
  // A valid sidecar with neither validator still gives nothing to put in If-Range.
  ASSERT_TRUE(write_partial_metadata(target_, ResponseValidators{}));
  EXPECT_EQ(read_partial_validator(target_), std::nullopt);
}

TEST_F(SidecarTest, BytesOnDisk) {
  RemoteFileInfo remote{7, ResponseValidators{"\"e\"", std::nullopt}, true};
  EXPECT_EQ(downloaded_bytes_on_disk(target_, remote, false), 0u);
  // Ranged: the complete parts count, and what the others hold.
  RangeDownloadMetadata m = stored("\"e\"", std::nullopt);
  m.ranges[0].complete = m.ranges[3].complete = true;
  m.ranges[2].written = 1;
  write_all(download_temp_path(target_.path), std::string(7, 'x'));
  ASSERT_TRUE(write_range_metadata(range_metadata_path(target_.path), m));
  // Part 0 gives 2 bytes, part 3 gives 1 and part 2 the 1 it has written; part 1 gives none. The
  // temporary file's 7 bytes say nothing here, as it has its full length from the start.
  EXPECT_EQ(downloaded_bytes_on_disk(target_, remote, false), 4u);
  RemoteFileInfo other_size = remote;
  // The record was made for 7 bytes, so a server that now declares 9 makes all of it worthless.
  other_size.declared_size = 9;
  EXPECT_EQ(downloaded_bytes_on_disk(target_, other_size, false), 0u);
  // Stream: the temporary file's length when the partial sidecar vouches for it.
  fs::remove(range_metadata_path(target_.path));
  write_all(download_temp_path(target_.path), "abcd");
  ASSERT_TRUE(write_partial_metadata(target_, ResponseValidators{"\"e\"", std::nullopt}));
  EXPECT_EQ(downloaded_bytes_on_disk(target_, remote, false), 4u);
  // A final file counts only when the caller knows it is finished.
  write_all(target_.path, "1234567");
  // The four bytes of the temporary file and their sidecar are still there, yet a file at the
  // final path that is not known to be finished brings the count to 0.
  EXPECT_EQ(downloaded_bytes_on_disk(target_, remote, false), 0u);
  EXPECT_EQ(downloaded_bytes_on_disk(target_, remote, true), 7u);
  remove_download_files(target_.path);
  // The second call finds nothing to delete and must pass just as quietly.
  remove_download_files(target_.path);
  EXPECT_FALSE(fs::exists(download_temp_path(target_.path)));
  EXPECT_FALSE(fs::exists(partial_metadata_path(target_.path)));
}

}  // namespace
}  // namespace avno::assets
