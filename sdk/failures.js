// Generated from the command table (src/shell/command_spec.cpp) by varnello-types.
// Edit the table, not this file.

// For each command, its failures in order: the first whose text matches names the code.
export const failures = {
  vn_default_for_camera_files: [
    ["manual_step", /^On Linux: right-click an MXF file, Open With, pick Varnello and make it the default\.$/],
  ],
  vn_get: [
    ["no_name", /^the file needs a name$/],
    ["no_folder", /^no folder$/],
    ["not_http", /^only http and https links can be used$/],
    ["not_http", /^a redirect led to a link that is not http or https$/],
    ["cancelled", /^cancelled$/],
    ["link_ran_out", /^the link ran out$/],
    ["no_ranges", /^no ranges$/],
    ["wrong_size", /^storage has [\s\S]* bytes for this file, not [\s\S]*$/],
    ["wrong_range", /^storage answered the wrong range$/],
    ["storage_answered", /^storage answered [\s\S]*$/],
    ["connection_dropped", /^the connection dropped: [\s\S]*$/],
    ["connection_dropped", /^connection closed early$/],
    ["target_busy", /^another download is using [\s\S]*$/],
    ["file_changed", /^the file changed on the storage during the download$/],
    ["disk_error", /^couldn't make room for [\s\S]*: [\s\S]*$/],
    ["disk_error", /^couldn't [\s\S]* [\s\S]*: [\s\S]*$/],
    ["failed", /^[\s\S]*$/],
  ],
  vn_get_drop: [
    ["no_name", /^the file needs a name$/],
    ["transfer_running", /^a transfer under that key is running$/],
    ["target_busy", /^another download is using [\s\S]*$/],
    ["other_download", /^[\s\S]* belongs to another download$/],
    ["disk_error", /^couldn't open [\s\S]*: [\s\S]*$/],
    ["disk_error", /^couldn't remove [\s\S]*: [\s\S]*$/],
  ],
  vn_locate: [
    ["failed", /^[\s\S]*$/],
  ],
  vn_media_url: [
    ["media_server_down", /^the media server isn't up yet$/],
    ["not_found", /^that file isn't there$/],
  ],
  vn_open: [
    ["not_allowed", /^only https links open outside$/],
    ["not_allowed", /^only a message to [\s\S]* opens$/],
    ["failed", /^[\s\S]*$/],
  ],
  vn_peaks: [
    ["no_media_engine", /^this copy of the app has no media engine$/],
  ],
  vn_play_open: [
    ["no_media_engine", /^this copy of the app has no media engine$/],
  ],
  vn_preview_make: [
    ["no_media_engine", /^engine_off$/],
    ["not_found", /^that clip isn't where it was$/],
  ],
  vn_project_delete: [
    ["not_a_project", /^that isn't a project$/],
    ["no_app_data", /^can't find the application data folder$/],
    ["disk_error", /^[\s\S]*$/],
  ],
  vn_project_list: [
    ["no_app_data", /^can't find the application data folder$/],
    ["disk_error", /^[\s\S]*$/],
  ],
  vn_project_set: [
    ["not_an_object", /^a project is an object$/],
    ["not_a_project", /^that isn't a project$/],
    ["too_large", /^that project is too large to save$/],
    ["no_app_data", /^can't find the application data folder$/],
    ["disk_error", /^[\s\S]*$/],
  ],
  vn_proxy_make: [
    ["no_media_engine", /^engine_off$/],
  ],
  vn_put: [
    ["out_of_range", /^a part is between 1 and 67108864 bytes$/],
    ["not_http", /^only http and https links can be used$/],
    ["not_http", /^a redirect led to a link that is not http or https$/],
    ["cancelled", /^cancelled$/],
    ["connection_dropped", /^the connection dropped: [\s\S]*$/],
    ["disk_error", /^couldn't [\s\S]* [\s\S]*: [\s\S]*$/],
  ],
  vn_read: [
    ["out_of_range", /^a read is at most 67108864 bytes$/],
    ["too_many_reads", /^too many reads are waiting to be taken; take the earlier ones first$/],
    ["disk_error", /^couldn't [\s\S]* [\s\S]*: [\s\S]*$/],
  ],
  vn_reveal: [
    ["not_found", /^that clip isn't where it was$/],
    ["failed", /^[\s\S]*$/],
  ],
  vn_save: [
    ["not_in_project", /^That clip isn't in this project\.$/],
    ["nothing_to_save", /^Nothing to save\.$/],
    ["unreadable", /^That file couldn't be read to save it\.$/],
    ["not_found", /^That clip isn't where it was when the project was saved — put the card back and try again\.$/],
    ["no_in_out", /^A part needs an in point and an out point\.$/],
    ["original_clip", /^That is the original clip — choose another name\. The original is never changed\.$/],
    ["no_media_engine", /^engine_off$/],
    ["disk_error", /^couldn't save it there: [\s\S]*$/],
    ["disk_error", /^couldn't save the copy there: [\s\S]*$/],
    ["disk_error", /^the saved file can't be read back: [\s\S]*$/],
    ["channel_closed", /^channel closed$/],
    ["failed", /^[\s\S]*$/],
  ],
  vn_show: [
    ["no_name", /^the file needs a name$/],
    ["no_folder", /^no folder$/],
    ["not_found", /^that folder isn't there$/],
    ["failed", /^[\s\S]*$/],
  ],
  vn_sound: [
    ["not_in_this_version", /^Reading the sound here comes to Linux in a later version\.$/],
  ],
  vn_stat: [
    ["disk_error", /^[\s\S]*: [\s\S]*$/],
    ["failed", /^[\s\S]*$/],
  ],
  vn_still: [
    ["no_media_engine", /^engine_off$/],
    ["not_found", /^that file isn't there$/],
  ],
  vn_store_set: [
    ["too_large", /^the settings would be larger than 16 MiB$/],
    ["too_large", /^the settings file is larger than 16 MiB$/],
    ["no_app_data", /^can't find the application data folder$/],
    ["disk_error", /^[\s\S]*$/],
  ],
  vn_transcribe_local: [
    ["no_media_engine", /^Transcripts made on this computer are not in this build\.$/],
  ],
  vn_transcribe_model: [
    ["no_media_engine", /^Transcripts made on this computer are not in this build\.$/],
  ],
};

// The commands whose `key` names a transfer that vn_abort stops.
export const stoppedByKey = ["vn_get", "vn_put"];
